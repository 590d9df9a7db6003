/*
 * Drives the PKCS#11 manager against a scripted fake module and checks both its answers and the
 * module calls it made. A test sets a script of slots, objects and return codes, builds an
 * operation record for one of two document versions, runs the operation and compares the returned
 * pair of error text and XML. The fake's call record then shows whether sessions were opened,
 * closed and finalised as expected. The script has to be set before the operation runs. One
 * manager and one log capture serve all tests, while the fake is replaced before each test row.
 */
#include "core/pathchecks.h"
#include "core/pkcs11library.h"
#include "pkcs11/pkcs11manager.h"
#include "tests/pkcs11/tokenrequests.h"
#include "tests/support/fakepkcs11.h"
#include "tests/support/logcapture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

using docs::Version;
using testsupport::FakePkcs11;
namespace req = tokenrequests;

namespace {

// The slotfield script lines take their text values as hex, so "SAME" becomes 53414d45 and a
// single blank becomes 20.
QString hex(const QByteArray& text)
{
    return QString::fromLatin1(text.toHex());
}

// Three tokens with one serial number (labels "First", "Second", blank) and one with a lower-case serial.
const QStringList kSameSerialTokens = {
    QStringLiteral("slot 1"),
    QStringLiteral("slot 2"),
    QStringLiteral("slot 3"),
    QStringLiteral("slot 4"),
    QStringLiteral("slotfield 1 serial ") + hex("SAME"),
    QStringLiteral("slotfield 1 label ") + hex("First"),
    QStringLiteral("slotfield 2 serial ") + hex("SAME"),
    QStringLiteral("slotfield 2 label ") + hex("Second"),
    QStringLiteral("slotfield 3 serial ") + hex("SAME"),
    QStringLiteral("slotfield 3 label ") + hex(" "),
    QStringLiteral("slotfield 4 serial ") + hex("abc"),
    QStringLiteral("slotfield 4 label ") + hex("Lower"),
};

}

// The slots ending in _data supply rows to the test of the same name, and init() runs again before
// every row.
class Pkcs11ManagerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void moduleChoice_data();
    void moduleChoice();
    void slotSearch_data();
    void slotSearch();
    void getSlotsReportsEachSlot();
    void getSlotsFailures_data();
    void getSlotsFailures();
    void moduleLoadFailure();
    void tokenNotFound();
    void sessionsAndModuleRelease();
    void loginOnlyWhenAsked_data();
    void loginOnlyWhenAsked();
    void unsupportedMechanismsGenerateNothing_data();
    void unsupportedMechanismsGenerateNothing();
    void slowModuleOnWorkerThread();

private:
    QString fake() const { return FakePkcs11::modulePath(); }

    // Created once and cleared before every row, so message checks see only the current row.
    std::unique_ptr<testsupport::LogCapture> _log;
    // Replaced before every row, so scripts and recorded calls do not carry over from one test to
    // the next.
    std::unique_ptr<FakePkcs11> _fake;
    // Shared by all tests, so operations also run on a manager that has been through earlier
    // failures.
    Pkcs11Manager _manager;
};

void Pkcs11ManagerTest::initTestCase()
{
    // Installed before any test runs, since moduleLoadFailure looks up its expected message
    // through tr().
    QVERIFY(testsupport::installTranslation(QStringLiteral("Penvora_en")));
    _log = std::make_unique<testsupport::LogCapture>();
}

void Pkcs11ManagerTest::init()
{
    // From the second row on, the new fake is constructed before the assignment destroys the
    // previous one.
    _fake = std::make_unique<FakePkcs11>();
    _log->clear();
}

void Pkcs11ManagerTest::moduleChoice_data()
{
    // Each location is written as "kind:architecture". The kind says whether a file is created and
    // how its path is given; the architecture is 0 for both, 1 for x86 and 2 for x64.
    QTest::addColumn<QStringList>("locations");
    // Index of the location that must be picked, or -1 when none fits.
    QTest::addColumn<int>("chosen");
    // Each entry is the index of a skipped location followed by the reason, from which the test
    // assembles the full log line.
    QTest::addColumn<QStringList>("logged");
    const QString x86 = QStringLiteral("1");
    const QString x64 = QStringLiteral("2");
    // Rows are phrased relative to the running build, so the same table works for 32-bit and
    // 64-bit test programs.
    const QString ours = is64BitBuild() ? x64 : x86;
    const QString other = is64BitBuild() ? x86 : x64;
    // Both architectures would fit here, so absence of the file is the only possible reason for
    // skipping.
    QTest::newRow("all missing") << QStringList{"missing:0", "missing:" + ours} << -1
                                 << QStringList{"0 because it was not found.", "1 because it was not found."};
    QTest::newRow("all of the other architecture")
        << QStringList{"file:" + other, "file:" + other} << -1
        << QStringList{"0 because of architecture mismatch.", "1 because of architecture mismatch."};
    QTest::newRow("both fits") << QStringList{"file:0"} << 0 << QStringList{};
    QTest::newRow("own architecture fits") << QStringList{"file:" + ours} << 0 << QStringList{};
    // Locations 2 and 3 both fit. The search stops at 2, so nothing may be logged about 3.
    QTest::newRow("first fitting wins") << QStringList{"missing:" + ours, "file:" + other, "file:" + ours, "file:0"}
                                        << 2
                                        << QStringList{"0 because it was not found.",
                                                       "1 because of architecture mismatch."};
    // The file does exist; it is reported as not found because its path is relative.
    QTest::newRow("relative path") << QStringList{"relative:0"} << -1 << QStringList{"0 because it was not found."};
}

// The module file is only looked for, never opened: plain files stand in for modules.
void Pkcs11ManagerTest::moduleChoice()
{
    QFETCH(QStringList, locations);
    QFETCH(int, chosen);
    QFETCH(QStringList, logged);
    QTemporaryDir dir;
    QList<Location> list;
    for (int i = 0; i < locations.size(); ++i) {
        const QStringList parts = locations.at(i).split(QLatin1Char(':'));
        QString path = dir.filePath(QStringLiteral("module%1.so").arg(i));
        // Only the "missing" kind leaves the path without a file. The "relative" kind creates one
        // too, so the path's form is what gets it refused.
        if (parts.first() != QLatin1String("missing")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        if (parts.first() == QLatin1String("relative"))
            path = QDir::current().relativeFilePath(path);
        list.append(Location{path, parts.last().toInt()});
    }
    Pkcs11LibraryData data(list, QStringLiteral("PIN"), QStringLiteral("QPIN"), false, false, QString());
    const QString path = _manager.findUsablePkcs11Library(data);
    QCOMPARE(path, chosen < 0 ? QString() : list.at(chosen).path);
    QVERIFY(chosen >= 0 || path.isEmpty());

    QStringList expected;
    for (const QString& line : logged) {
        const int index = line.section(QLatin1Char(' '), 0, 0).toInt();
        // Puts the real path in place of the index: "0 because it was not found." becomes
        // "Skipping PKCS#11 library", the path of location 0, then the rest of the line with its
        // leading blank.
        expected << QStringLiteral("Skipping PKCS#11 library ") + list.at(index).path + line.mid(line.indexOf(' '));
    }
    // Comparing the whole list also rules out additional messages and fixes their order.
    QCOMPARE(_log->messages(), expected);
}

void Pkcs11ManagerTest::slotSearch_data()
{
    // clang-format off
    QTest::addColumn<Version>("version");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("extraScript");
    // The expected slot number, with 0 meaning that no slot matches.
    QTest::addColumn<int>("slot");
    // The wanted label belongs to slot 2, yet slot 1 is expected, because the 2022 version goes by
    // the serial number alone.
    QTest::newRow("2022: serial alone, first slot") << Version::V2022 << "SAME" << "Second" << QStringList{} << 1;
    QTest::newRow("2026: label decides") << Version::V2026 << "SAME" << "Second" << QStringList{} << 2;
    // Slot 3's label is a single blank, which the fake's script sets explicitly, and it has to
    // count as empty.
    QTest::newRow("2026: empty label matches blank label") << Version::V2026 << "SAME" << "" << QStringList{} << 3;
    QTest::newRow("2026: no such label") << Version::V2026 << "SAME" << "Third" << QStringList{} << 0;
    // The leading blank is part of the requested label, so it must not match "First" in slot 1.
    QTest::newRow("2026: label not trimmed") << Version::V2026 << "SAME" << " First" << QStringList{} << 0;
    QTest::newRow("serial is case-sensitive") << Version::V2022 << "ABC" << "" << QStringList{} << 0;
    QTest::newRow("lower-case serial") << Version::V2022 << "abc" << "" << QStringList{} << 4;
    // The first token query fails and takes slot 1 out of the search. Slot 2 has the same serial
    // number and becomes the first match.
    QTest::newRow("unreadable slot is skipped")
        << Version::V2022 << "SAME" << "" << QStringList{"rv C_GetTokenInfo 0xE0"} << 2;
    // clang-format on
}

void Pkcs11ManagerTest::slotSearch()
{
    QFETCH(Version, version);
    QFETCH(QString, serial);
    QFETCH(QString, label);
    QFETCH(QStringList, extraScript);
    QFETCH(int, slot);
    // The row's extra lines are appended to the common token script, so a row can add a failure
    // without repeating the tokens.
    _fake->setScript(kSameSerialTokens + extraScript);
    Pkcs11Library library(fake(), SignatureType::Single, false, QString(), QString(), QString());
    // Starts at 0 because rows without a match expect it to be 0 afterwards as well.
    CK_SLOT_ID found = 0;
    const bool matched = _manager.findSlot(docs::ns(version), &library, serial, label, &found);
    QCOMPARE(matched, slot != 0);
    QCOMPARE(found, CK_SLOT_ID(slot));
    QVERIFY(_log->messages().contains(matched ? QStringLiteral("Matching slot found")
                                              : QStringLiteral("Matching slot not found")));
    // A slot that cannot be read must not end the search, but it must leave exactly one trace in
    // the log. 0xE0 is CKR_TOKEN_NOT_PRESENT.
    if (!extraScript.isEmpty())
        QCOMPARE(_log->lines()
                     .filter(QStringLiteral("Recoverable exception: Pkcs11Exception: PKCS#11 method C_GetTokenInfo "
                                            "returned error CKR_TOKEN_NOT_PRESENT (0x000000e0)"))
                     .size(),
                 1);
}

// An empty reader slot and a slot that cannot be described are reported with their return codes.
void Pkcs11ManagerTest::getSlotsReportsEachSlot()
{
    // Slot 2 gets flags 0 and so lacks the token-present flag, yet it must still be listed. Return
    // codes are used up call by call, with "-" leaving a call alone: the second token query fails
    // with 0xE0 and the third slot query with 0x80000001.
    _fake->setScript(
        {"slot 1", "slot 2", "slot 3", "slotflags 2 0", "rv C_GetTokenInfo - 0xE0", "rv C_GetSlotInfo - - 0x80000001"});
    // Both versions run on the same script and expect the same return codes; they differ in the
    // namespace and in the platform element.
    for (const Version version : {Version::V2022, Version::V2026}) {
        auto data = req::record<GetSlotsOperationData>(version, req::library(version, fake()), docs::getSlots());
        QVERIFY(data);
        const auto [error, xml] = _manager.getSlots(data->nonce, data.get(), fake());
        QVERIFY2(error.isNull(), qPrintable(error));
        // Only the 2026 answer has this element. It stays empty here because the request names no
        // vendor extensions.
        const QString platform =
            version == Version::V2026 ? QStringLiteral("<TokenPlatform></TokenPlatform>") : QString();
        // In the fake's defaults the serial number equals the slot number, which other tests use
        // to address a token.
        const auto tokenInfo = [](int id) {
            return QStringLiteral("<TokenInfo><Manufacturer>Penvora tests</Manufacturer><Model>Fake</Model>"
                                  "<SerialNumber>%1</SerialNumber><Label>Fake token %1</Label>"
                                  "<HasProtectedAuthPath>false</HasProtectedAuthPath></TokenInfo>")
                .arg(id);
        };
        const auto slotInfo = [](int id) {
            return QStringLiteral("<SlotInfo><Manufacturer>Penvora tests</Manufacturer>"
                                  "<Description>Fake slot %1</Description></SlotInfo>")
                .arg(id);
        };
        // Return codes appear in decimal: 0xE0 as 224 and 0x80000001 as 2147483649. A failed query
        // leaves an empty element in its place, while the slot's other query is still answered in
        // full.
        const QString expected =
            QStringLiteral("<?xml version=\"1.0\"?><PenvoraOperation xmlns=\"%1\"><Nonce>%2</Nonce>"
                           "<Pkcs11OperationResponse><Pkcs11LibraryPath>%3</Pkcs11LibraryPath><GetSlots><Slots>")
                .arg(docs::ns(version), docs::nonce(), fake())
            + QStringLiteral("<Slot><SlotId>1</SlotId><SlotInfoRv>0</SlotInfoRv>") + slotInfo(1)
            + QStringLiteral("<TokenInfoRv>0</TokenInfoRv>") + tokenInfo(1) + platform
            + QStringLiteral("</Slot><Slot><SlotId>2</SlotId><SlotInfoRv>0</SlotInfoRv>") + slotInfo(2)
            + QStringLiteral("<TokenInfoRv>224</TokenInfoRv><TokenInfo/>") + platform
            + QStringLiteral("</Slot><Slot><SlotId>3</SlotId><SlotInfoRv>2147483649</SlotInfoRv><SlotInfo/>"
                             "<TokenInfoRv>0</TokenInfoRv>")
            + tokenInfo(3) + platform
            + QStringLiteral("</Slot></Slots></GetSlots></Pkcs11OperationResponse></PenvoraOperation>\n");
        // Exact comparison, so element order, empty elements and the final newline all count.
        QCOMPARE(xml, expected);
        QCOMPARE(req::schemaErrors(version, xml), QString());
        // Listing slots needs no session, so none may be opened.
        QCOMPARE(_fake->calls(QStringLiteral("C_OpenSession")), QStringList());
    }
}

void Pkcs11ManagerTest::getSlotsFailures_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QString>("vendorExtensions");
    // Text that the XML must contain. It is looked at only in rows that succeed.
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("error");
    // The extension is requested, but the script gives the module no platform. The answer is then
    // "Unknown" and not an error.
    QTest::newRow("platform of a module without the extension")
        << QStringList{"slot 1"} << "Monet+ ProID+Q" << "<TokenPlatform>Unknown</TokenPlatform>" << "";
    QTest::newRow("platform name") << QStringList{"slot 1", "platform ProID+Q v3"} << "Monet+ ProID+Q"
                                   << "<TokenPlatform>ProID+Q v3</TokenPlatform>" << "";
    // The request itself is refused here, whatever the module can do.
    QTest::newRow("unsupported vendor extensions")
        << QStringList{"slot 1"} << "Other" << "" << "Unsupported vendor extensions requested";
    QTest::newRow("slot listing fails")
        << QStringList{"slot 1", "rv C_GetSlotList 0x6"} << ""
        << "" << "PKCS#11 method C_GetSlotList returned error CKR_FUNCTION_FAILED (0x00000006)";
    // clang-format on
}

void Pkcs11ManagerTest::getSlotsFailures()
{
    QFETCH(QStringList, script);
    QFETCH(QString, vendorExtensions);
    QFETCH(QString, platform);
    QFETCH(QString, error);
    _fake->setScript(script);
    auto data = req::record<GetSlotsOperationData>(
        Version::V2026, req::library(Version::V2026, fake(), false, vendorExtensions), docs::getSlots());
    QVERIFY(data);
    const auto [errorText, xml] = _manager.getSlots(data->nonce, data.get(), fake());
    // Success is reported as a null error text, and the XML is null on failure, so exactly one
    // half of the pair carries content.
    QCOMPARE(errorText, error.isEmpty() ? QString() : error);
    if (error.isEmpty()) {
        QVERIFY2(xml.contains(platform), qPrintable(xml));
        QCOMPARE(req::schemaErrors(Version::V2026, xml), QString());
    } else {
        QVERIFY(xml.isNull());
    }
    // The module is finalised and unloaded after a failure too.
    QCOMPARE(_fake->calls(QStringLiteral("C_Finalize")).size(), 1);
}

void Pkcs11ManagerTest::moduleLoadFailure()
{
    // A library that loads but does not offer C_GetFunctionList, without which no other PKCS#11
    // function can be reached.
    const QString path = FakePkcs11::noFunctionListPath();
    auto data =
        req::record<GetSlotsOperationData>(Version::V2022, req::library(Version::V2022, path), docs::getSlots());
    QVERIFY(data);
    const auto [error, xml] = _manager.getSlots(data->nonce, data.get(), path);
    QCOMPARE(error, QObject::tr("UnableToFind").arg(QStringLiteral("C_GetFunctionList()"), path));
    QVERIFY(xml.isNull());
}

void Pkcs11ManagerTest::tokenNotFound()
{
    _fake->setScript(kSameSerialTokens);
    // The serial number exists three times, but no token is labelled "Nobody", and the 2026
    // version requires both to match.
    auto data = req::record<GetCertificatesOperationData>(Version::V2026, req::library(Version::V2026, fake()),
                                                          req::getCertificates(Version::V2026, "SAME", "Nobody"));
    QVERIFY(data);
    const auto [error, xml] = _manager.getCertificates(data->nonce, data.get(), fake());
    QCOMPARE(error, QStringLiteral("SpecifiedTokenNotFound"));
    QVERIFY(xml.isNull());
    // The search reads token information only, so a failed search must end before a session is
    // opened.
    QCOMPARE(_fake->calls(QStringLiteral("C_OpenSession")), QStringList());
}

// Each operation opens one session of its kind and closes it before it answers; a failed one leaves
// the session to the module's finalisation, which always comes.
void Pkcs11ManagerTest::sessionsAndModuleRelease()
{
    // The only object has attribute 0, the object class, set to 0, which is a data object. A
    // certificate search therefore has to come back empty.
    _fake->setScript({"slot 7", "object 1 0=0000000000000000", "rv C_CreateObject - 0x7"});
    auto certificates = req::record<GetCertificatesOperationData>(Version::V2022, req::library(Version::V2022, fake()),
                                                                  req::getCertificates(Version::V2022, "7", ""));
    QVERIFY(certificates);
    const auto [error, xml] = _manager.getCertificates(certificates->nonce, certificates.get(), fake());
    QVERIFY2(error.isNull(), qPrintable(error));
    QVERIFY2(xml.contains(QLatin1String("<SlotId>7</SlotId>")), qPrintable(xml));
    QVERIFY2(xml.contains(QLatin1String("<Certificates/>")), qPrintable(xml));
    QCOMPARE(req::schemaErrors(Version::V2022, xml), QString());
    // Flags 4 is CKF_SERIAL_SESSION alone, a read-only session, which is enough for reading
    // certificates.
    QCOMPARE(_fake->calls(QStringLiteral("C_OpenSession")), QStringList{"C_OpenSession slot=7 flags=4"});
    QCOMPARE(_fake->calls(QStringLiteral("C_FindObjectsInit")), QStringList{"C_FindObjectsInit count=3"});
    QCOMPARE(_fake->calls(QStringLiteral("C_CloseSession")).size(), 1);
    // The fake reports how many sessions are still open at finalisation. Zero shows that the
    // session was closed first.
    QCOMPARE(_fake->calls(QStringLiteral("C_Finalize")), QStringList{"C_Finalize sessions=0"});

    const QString attributes = req::number(0, 0) + req::text(3, QStringLiteral("created"));
    // Runs the same request once with success and once with a failing C_CreateObject, to compare
    // how the session ends.
    for (const CK_RV expected : {CK_RV(CKR_OK), CK_RV(CKR_ARGUMENTS_BAD)}) {
        _fake->setScript({"slot 7", QStringLiteral("rv C_CreateObject 0x%1").arg(expected, 0, 16)});
        auto create = req::record<CreateObjectOperationData>(Version::V2022, req::library(Version::V2022, fake()),
                                                             req::createObject(Version::V2022, "7", "", attributes));
        QVERIFY(create);
        const auto [createError, createXml] = _manager.createObject(create->nonce, create.get(), fake());
        // Flags 6 adds CKF_RW_SESSION (2) to the serial flag (4), since creating an object writes
        // to the token. Taking the last entry picks this round's call, whatever earlier rounds
        // recorded.
        QCOMPARE(_fake->calls(QStringLiteral("C_OpenSession")).last(), QStringLiteral("C_OpenSession slot=7 flags=6"));
        // One number and one text attribute were requested, so the template has two entries.
        QCOMPARE(_fake->calls(QStringLiteral("C_CreateObject")).last(), QStringLiteral("C_CreateObject count=2"));
        if (expected == CKR_OK) {
            QVERIFY(createError.isNull());
            QCOMPARE(req::schemaErrors(Version::V2022, createXml), QString());
            QCOMPARE(_fake->calls(QStringLiteral("C_Finalize")).last(), QStringLiteral("C_Finalize sessions=0"));
        } else {
            QCOMPARE(createError,
                     QStringLiteral("PKCS#11 method C_CreateObject returned error CKR_ARGUMENTS_BAD (0x00000007)"));
            QVERIFY(createXml.isNull());
            // After the failure the session is still open when the module is finalised, and
            // finalising is what ends it.
            QCOMPARE(_fake->calls(QStringLiteral("C_Finalize")).last(), QStringLiteral("C_Finalize sessions=1"));
        }
    }
}

void Pkcs11ManagerTest::loginOnlyWhenAsked_data()
{
    // clang-format off
    QTest::addColumn<bool>("showPinForm");
    // The state the fake reports for its session: 1 is a read-only and 3 a read-write session with
    // the user logged in, 0 a public session.
    QTest::addColumn<QString>("sessionState");
    QTest::addColumn<int>("sessionInfoCalls");
    // Without the PIN form the state must not even be queried, so the public session is neither
    // noticed nor logged in.
    QTest::newRow("no PIN form: no check") << false << "0" << 0;
    QTest::newRow("already logged in (read-only)") << true << "1" << 1;
    QTest::newRow("already logged in (read-write)") << true << "3" << 1;
    // clang-format on
}

void Pkcs11ManagerTest::loginOnlyWhenAsked()
{
    QFETCH(bool, showPinForm);
    QFETCH(QString, sessionState);
    QFETCH(int, sessionInfoCalls);
    _fake->setScript({"slot 1", "sessionstate " + sessionState});
    auto data =
        req::record<CreateObjectOperationData>(Version::V2022, req::library(Version::V2022, fake(), showPinForm),
                                               req::createObject(Version::V2022, "1", "", req::number(0, 0)));
    QVERIFY(data);
    // The operation has to succeed in every row, with or without the state query.
    const auto [error, xml] = _manager.createObject(data->nonce, data.get(), fake());
    QVERIFY2(error.isNull(), qPrintable(error));
    QCOMPARE(_fake->calls(QStringLiteral("C_GetSessionInfo")).size(), sessionInfoCalls);
    // No row may log in: either the request did not ask for it or the user is already logged in.
    QCOMPARE(_fake->calls(QStringLiteral("C_Login")), QStringList());
}

void Pkcs11ManagerTest::unsupportedMechanismsGenerateNothing_data()
{
    // clang-format off
    QTest::addColumn<QString>("keyPair");
    QTest::addColumn<QString>("digest");
    QTest::addColumn<QString>("signing");
    QTest::addColumn<QString>("error");
    // The messages are the ones Pkcs10Request::checkMechanisms gives for the same mechanisms.
    QTest::newRow("EC key pair") << "4160" << "592" << "1" << "EVP_PKEY is not set";
    QTest::newRow("combined signing") << "0" << "592" << "64" << "Signing mechanism 64 is not supported";
    QTest::newRow("SHA-224") << "0" << "597" << "1" << "Digesting mechanism 597 is not supported";
    // clang-format on
}

// Refused before the token is touched: no key pair is left behind, and no PIN is asked for.
void Pkcs11ManagerTest::unsupportedMechanismsGenerateNothing()
{
    QFETCH(QString, keyPair);
    QFETCH(QString, digest);
    QFETCH(QString, signing);
    QFETCH(QString, error);
    _fake->setScript({"slot 1"});
    req::Csr csr;
    csr.keyPairMechanism = keyPair;
    csr.digestMechanism = digest;
    csr.signingMechanism = signing;
    // Attribute 1 is CKA_TOKEN. Set to true for both keys, it would make a generated pair
    // permanent on the token, which is why the refusal has to come first.
    csr.publicAttributes = req::boolean(1, true);
    csr.privateAttributes = req::boolean(1, true);
    // An empty SEQUENCE, which is a valid name without any parts, so the subject gives no reason
    // for a refusal.
    csr.subjectHex = QStringLiteral("3000");
    // The last argument of library() asks for the PIN form, so an operation that got as far as a
    // login would need a PIN.
    auto data = req::record<GenerateCsrOperationData>(Version::V2022, req::library(Version::V2022, fake(), true),
                                                      req::generateCsr(Version::V2022, "1", "", csr));
    QVERIFY(data);
    const auto [errorText, xml] = _manager.generateCsr(data->nonce, data.get(), fake());
    QCOMPARE(errorText, error);
    QVERIFY(xml.isNull());
    // Without a session there can be neither a login nor a key pair, and the module must still be
    // finalised once.
    QCOMPARE(_fake->calls(QStringLiteral("C_OpenSession")), QStringList());
    QCOMPARE(_fake->calls(QStringLiteral("C_GenerateKeyPair")), QStringList());
    QCOMPARE(_fake->calls(QStringLiteral("C_Finalize")).size(), 1);
}

// The operation runs wholly on the calling worker thread: a slow module holds up neither the owner's
// event loop nor the result.
void Pkcs11ManagerTest::slowModuleOnWorkerThread()
{
    // Holds the token query back for 600 ms, long enough for the 50 ms timer below to fire about a
    // dozen times if the event loop stays free.
    _fake->setScript({"slot 1", "delay C_GetTokenInfo 600"});
    auto data =
        req::record<GetSlotsOperationData>(Version::V2026, req::library(Version::V2026, fake()), docs::getSlots());
    QVERIFY(data);
    QPair<QString, QString> result;
    // The lambda works on this function's locals by reference, so they must outlive the thread.
    // The result is read only after the thread has finished.
    QThread* worker = QThread::create([&] { result = _manager.getSlots(data->nonce, data.get(), fake()); });
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
    timer.start(50);
    worker->start();
    // This wait keeps processing events, which is what lets the timer tick while the worker is
    // busy. It polls for up to ten seconds.
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 10000);
    // QThread::create leaves ownership with the caller, and a QThread may be destroyed only once
    // it has stopped running.
    delete worker;
    // Five ticks are 250 ms of the 600 ms delay, which leaves room for a loaded machine. If the
    // work ran on this thread, the loop would stand still during the delay.
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    QVERIFY(result.first.isNull());
    QVERIFY(result.second.contains(QLatin1String("<SerialNumber>1</SerialNumber>")));
    QCOMPARE(_fake->calls(QStringLiteral("C_Finalize")).size(), 1);
}

// Provides a QCoreApplication without a display. The thread test needs it for its timer and event
// loop.
QTEST_GUILESS_MAIN(Pkcs11ManagerTest)
#include "tst_pkcs11manager.moc"
