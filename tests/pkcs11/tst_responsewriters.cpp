/*
 * Fills the response objects of four operations, serializes them and checks the XML against the
 * schema with xmllint, against one complete expected text, and by searching for fragments where
 * data is missing. The helpers build slot records from structures laid out as a PKCS#11 module
 * returns them, and the namespace passed to serialize() picks between the 2022 and 2026 forms of
 * the document. initTestCase() has to succeed first, as it creates the certificates that the
 * GetCertificates documents contain. Both openssl and xmllint are run as external programs.
 */
#include "pkcs11/XmlParser/operationxmlnamespace.h"
#include "pkcs11/createobjectresponse.h"
#include "pkcs11/generatecsrresponse.h"
#include "pkcs11/getcertificatesresponse.h"
#include "pkcs11/getslotsresponse.h"
#include "tests/support/testsupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <cstring>

namespace {

// PKCS#11 text fields have a fixed length, are padded with blanks and carry no terminating zero. N
// is deduced from the array: "First" in the 32-byte label becomes 5 letters and 27 blanks, and a
// longer text is cut at N bytes. The padding has to be gone from the XML, as compactDocument()
// expects no blanks after the label.
template <std::size_t N>
void setField(unsigned char (&field)[N], const char* text)
{
    std::memset(field, ' ', N);
    std::memcpy(field, text, qMin(N, std::strlen(text)));
}

SlotRecord readSlot(CK_SLOT_ID id, const char* label, bool protectedPath)
{
    // Zeroed first, so that the members not set here have a fixed value.
    CK_SLOT_INFO slotInfo{};
    // Written without escaping, the markup characters would leave the document malformed and fail
    // the schema check.
    setField(slotInfo.slotDescription, "Reader <1> & co");
    setField(slotInfo.manufacturerID, "Maker");
    CK_TOKEN_INFO tokenInfo{};
    setField(tokenInfo.label, label);
    setField(tokenInfo.manufacturerID, "Token maker");
    setField(tokenInfo.model, "Model 7");
    setField(tokenInfo.serialNumber, "00A1B2C3");
    // Comes out as HasProtectedAuthPath; compactDocument() sets the flag and expects true there.
    tokenInfo.flags = protectedPath ? CKF_PROTECTED_AUTHENTICATION_PATH : 0;

    SlotRecord slot;
    slot.setSlotId(id);
    slot.setSlotInfo(Pkcs11SlotInfo(id, slotInfo));
    // The return value decides whether the description is written; compactDocument() overrides
    // this one and gets an empty SlotInfo.
    slot.setSlotInfoRv(CKR_OK);
    slot.setTokenInfo(Pkcs11TokenInfo(tokenInfo));
    slot.setTokenInfoRv(CKR_OK);
    slot.setTokenPlatform(QStringLiteral("ProID+Q"));
    return slot;
}

QString namespaceOf(int version)
{
    // A number other than 2022 selects the 2026 namespace.
    return version == 2022 ? OperationXmlNamespace::version20221229() : OperationXmlNamespace::version20260204();
}

}

class ResponseWritersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void validAgainstTheSchema_data();
    void validAgainstTheSchema();
    void compactDocument();
    void unreadDescriptionsAndPlatform_data();
    void unreadDescriptionsAndPlatform();
    void emptyListsKeepTheDocumentComplete();

private:
    QString serializeAll(const QString& kind, const QString& xmlNamespace) const;

    // Removes the key, certificate and response files when the test object is destroyed.
    QTemporaryDir _dir;
    QList<QSslCertificate> _certificates;
};

void ResponseWritersTest::initTestCase()
{
    QVERIFY(_dir.isValid());
    for (const QString& name : {QStringLiteral("first"), QStringLiteral("second")}) {
        QProcess openssl;
        // Makes a self-signed P-256 certificate that is valid for two days, long enough for a test
        // run. With -nodes the key stays unencrypted, so openssl does not wait for a passphrase.
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                       QStringLiteral("-keyout"), _dir.filePath(name + QStringLiteral(".key")), QStringLiteral("-out"),
                       _dir.filePath(name + QStringLiteral(".pem")), QStringLiteral("-subj"),
                       QStringLiteral("/CN=") + name, QStringLiteral("-days"), QStringLiteral("2")});
        QVERIFY(openssl.waitForFinished(30000));
        QCOMPARE(openssl.exitCode(), 0);
        const QList<QSslCertificate> read = QSslCertificate::fromPath(_dir.filePath(name + QStringLiteral(".pem")));
        QCOMPARE(read.size(), 1);
        // The order matters: validAgainstTheSchema() compares the second certificate read back
        // with index 1.
        _certificates.append(read.first());
    }
}

QString ResponseWritersTest::serializeAll(const QString& kind, const QString& xmlNamespace) const
{
    const QString nonce = QStringLiteral("3f6c1d9e-7a2b-4c5d-9e8f-0a1b2c3d4e5f");
    const QString path = QStringLiteral("/opt/token/module.so");
    if (kind == QLatin1String("GetSlots")) {
        GetSlotsResponse response;
        response.setNonce(nonce);
        response.setLibraryPath(path);
        response.getSlots().append(readSlot(0, "First", false));
        // A slot without a token. What is not set here stays as in a new record, including the
        // slot return value of 5 that unreadDescriptionsAndPlatform_data() expects.
        SlotRecord empty;
        empty.setSlotId(1);
        empty.setTokenInfoRv(CKR_TOKEN_NOT_PRESENT);
        response.getSlots().append(empty);
        return response.serialize(xmlNamespace);
    }
    if (kind == QLatin1String("GetCertificates")) {
        GetCertificatesResponse response;
        response.setNonce(nonce);
        response.setLibraryPath(path);
        response.setSlot(readSlot(3, "Signing", true));
        response.setCertificates(_certificates);
        return response.serialize(xmlNamespace);
    }
    if (kind == QLatin1String("GenerateCsr")) {
        GenerateCsrResponse response;
        response.setNonce(nonce);
        response.setLibraryPath(path);
        // Assigns through the reference that getSlot() returns, whereas the branches around it use
        // setSlot(), so both ways of filling the slot are covered.
        response.getSlot() = readSlot(3, "Signing", false);
        response.setCsr("-----BEGIN CERTIFICATE REQUEST-----\nMIIB\n-----END CERTIFICATE REQUEST-----\n");
        return response.serialize(xmlNamespace);
    }
    // Reached for CreateObject, and equally for a kind that matches none of the names above.
    CreateObjectResponse response;
    response.setNonce(nonce);
    response.setLibraryPath(path);
    response.setSlot(readSlot(3, "Signing", false));
    return response.serialize(xmlNamespace);
}

void ResponseWritersTest::validAgainstTheSchema_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("version");
    // Two versions by four kinds give eight rows, with names such as "GetSlots 2022".
    for (const int version : {2022, 2026}) {
        for (const char* kind : {"GetSlots", "GetCertificates", "GenerateCsr", "CreateObject"})
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(kind).arg(version)))
                << QString::fromLatin1(kind) << version;
    }
}

void ResponseWritersTest::validAgainstTheSchema()
{
    QFETCH(QString, kind);
    QFETCH(int, version);
    const QString document = serializeAll(kind, namespaceOf(version));
    const QString file = _dir.filePath(QStringLiteral("response.xml"));
    QFile out(file);
    // The rows share one file name, so the old content has to go: the tail of a longer earlier
    // document would break the XML.
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(document.toUtf8());
    // Closing flushes the text to disk before xmllint opens the file.
    out.close();
    const QString schema = testsupport::sourceDir() + QStringLiteral("/pkcs11/Schemas/PenvoraOperation-")
                           + (version == 2022 ? QStringLiteral("2022-12-29.xsd") : QStringLiteral("2026-02-04.xsd"));
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    // A machine without xmllint fails the test instead of skipping it.
    QVERIFY(!xmllint.isEmpty());
    QProcess peer;
    peer.start(xmllint, {QStringLiteral("--noout"), QStringLiteral("--schema"), schema, file});
    QVERIFY(peer.waitForFinished(30000));
    QVERIFY2(peer.exitCode() == 0, peer.readAllStandardError().constData());

    // What the page gets back: the request's nonce and the certificates in PEM, in order.
    QXmlStreamReader reader(document);
    QStringList certificates;
    QString nonce;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        // The name is compared whole, so the enclosing Certificates element is not taken for a
        // Certificate. readElementText() moves on to the matching end tag and raises an error if
        // it meets a child element, which hasError() reports after the loop.
        if (reader.name() == u"Certificate")
            certificates.append(reader.readElementText());
        else if (reader.name() == u"Nonce")
            nonce = reader.readElementText();
    }
    QVERIFY(!reader.hasError());
    QCOMPARE(nonce, QStringLiteral("3f6c1d9e-7a2b-4c5d-9e8f-0a1b2c3d4e5f"));
    if (kind == QLatin1String("GetCertificates")) {
        QCOMPARE(certificates.size(), 2);
        // Compared as parsed certificates and not as text, so the layout of the PEM lines does not
        // matter.
        QCOMPARE(QSslCertificate(certificates.at(1).toUtf8()), _certificates.at(1));
    }
}

void ResponseWritersTest::compactDocument()
{
    const QString ns = OperationXmlNamespace::version20260204();
    CreateObjectResponse response;
    response.setNonce(QStringLiteral("nonce & <more>"));
    response.setLibraryPath(QStringLiteral("/opt/module.so"));
    SlotRecord& slot = response.getSlot();
    // Assigns into the response through the reference. 4294967295 is the largest 32-bit value and
    // has to appear unsigned, not as -1.
    slot = readSlot(4294967295UL, "Label", true);
    // 0x80000001 is 2147483649 in decimal, so the top bit must not turn it negative. readSlot()
    // did fill in the slot description, yet with this failing return value the writer leaves
    // SlotInfo empty.
    slot.setSlotInfoRv(0x80000001UL);
    // A null platform still gives an element in the 2026 form, written with separate start and end
    // tags, unlike the self-closed SlotInfo.
    slot.setTokenPlatform(QString());
    QCOMPARE(
        response.serialize(ns),
        QStringLiteral("<?xml version=\"1.0\"?>"
                       "<PenvoraOperation xmlns=\"%1\"><Nonce>nonce &amp; &lt;more&gt;</Nonce>"
                       "<Pkcs11OperationResponse><Pkcs11LibraryPath>/opt/module.so</Pkcs11LibraryPath>"
                       "<CreateObject><Slot><SlotId>4294967295</SlotId><SlotInfoRv>2147483649</SlotInfoRv>"
                       "<SlotInfo/><TokenInfoRv>0</TokenInfoRv><TokenInfo><Manufacturer>Token maker</Manufacturer>"
                       "<Model>Model 7</Model><SerialNumber>00A1B2C3</SerialNumber><Label>Label</Label>"
                       "<HasProtectedAuthPath>true</HasProtectedAuthPath></TokenInfo><TokenPlatform></TokenPlatform>"
                       "</Slot></CreateObject></Pkcs11OperationResponse></PenvoraOperation>\n")
            .arg(ns));
}

void ResponseWritersTest::unreadDescriptionsAndPlatform_data()
{
    // clang-format off
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("slot");
    // A record that was not filled reports 5 for both return values, so an unread slot cannot pass
    // for one that was read. The 2022 form ends after TokenInfo.
    QTest::newRow("2022 new record") << 2022
                                     << "<Slot><SlotId>0</SlotId><SlotInfoRv>5</SlotInfoRv><SlotInfo/>"
                                        "<TokenInfoRv>5</TokenInfoRv><TokenInfo/></Slot>";
    QTest::newRow("2026 new record") << 2026
                                     << "<Slot><SlotId>0</SlotId><SlotInfoRv>5</SlotInfoRv><SlotInfo/>"
                                        "<TokenInfoRv>5</TokenInfoRv><TokenInfo/><TokenPlatform></TokenPlatform></Slot>";
    // clang-format on
}

void ResponseWritersTest::unreadDescriptionsAndPlatform()
{
    QFETCH(int, version);
    QFETCH(QString, slot);
    GetSlotsResponse response;
    response.getSlots().append(SlotRecord());
    QVERIFY2(response.serialize(namespaceOf(version)).contains(slot),
             qPrintable(response.serialize(namespaceOf(version))));
    // A read description with the 2022 namespace still has no platform element.
    response.getSlots()[0] = readSlot(0, "L", false);
    // The comparison works in both directions: the platform must appear with the newer namespace
    // and be absent with the older one, although the record holds it in both cases.
    QCOMPARE(response.serialize(namespaceOf(version)).contains(QLatin1String("<TokenPlatform>ProID+Q</TokenPlatform>")),
             version == 2026);
}

void ResponseWritersTest::emptyListsKeepTheDocumentComplete()
{
    const QString ns = OperationXmlNamespace::version20221229();
    GetSlotsResponse slotsResponse;
    slotsResponse.setNonce(QStringLiteral("n"));
    slotsResponse.setLibraryPath(QStringLiteral("/m.so"));
    QVERIFY(slotsResponse.serialize(ns).endsWith(
        QLatin1String("<GetSlots><Slots/></GetSlots></Pkcs11OperationResponse></PenvoraOperation>\n")));

    GetCertificatesResponse certificatesResponse;
    // A null certificate still gets its own empty element, so the number of elements matches the
    // list.
    certificatesResponse.setCertificates({QSslCertificate()});
    QVERIFY(certificatesResponse.serialize(ns).contains(
        QLatin1String("<Certificates><Certificate></Certificate></Certificates>")));
    certificatesResponse.setCertificates({});
    // No slot was set on this response, and one is written all the same ahead of the empty list.
    QVERIFY(certificatesResponse.serialize(ns).contains(QLatin1String("</Slot><Certificates/></GetCertificates>")));
}

QTEST_GUILESS_MAIN(ResponseWritersTest)
#include "tst_responsewriters.moc"
