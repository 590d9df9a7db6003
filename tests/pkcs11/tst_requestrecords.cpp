/*
 * Checks the records that carry a PKCS#11 request: which arguments their constructors refuse and
 * in what order, what their getters return, and who frees the memory passed in. Refusals are
 * table-driven: a row holds either a deferred constructor call or the arguments for one, and the
 * test compares the AppException message and the logged warning. The ownership rule behind the
 * rest is that a record takes over its buffers or parts once construction has succeeded, while a
 * refused construction leaves them with the caller.
 */
#include "pkcs11/XmlParser/OperationData/OperationSpecific/createobjectoperationdata.h"
#include "pkcs11/XmlParser/OperationData/OperationSpecific/generatecsroperationdata.h"
#include "pkcs11/XmlParser/OperationData/OperationSpecific/getcertificatesoperationdata.h"
#include "pkcs11/XmlParser/OperationData/OperationSpecific/getslotsoperationdata.h"
#include "pkcs11/XmlParser/OperationData/penvorapkcs11operationdata.h"
#include "pkcs11/XmlParser/OperationData/pkcs11librarydata.h"
#include "tests/pkcs11/messagecapture.h"

#include <QtTest>

#include <cstdlib>
#include <functional>

namespace {

// The value buffers come from malloc, and the returned list holds bare pointers to them. Copying
// the list copies the pointers, so exactly one party has to free a buffer: the record that accepts
// the list, or the test when the record refuses it. The contents stay unset because the tests
// compare addresses and do not read the values.
QList<CK_ATTRIBUTE> attributes(int count)
{
    QList<CK_ATTRIBUTE> list;
    for (int i = 0; i < count; ++i)
        list.append(CK_ATTRIBUTE{CK_ATTRIBUTE_TYPE(i), std::malloc(4), 4});
    return list;
}

QList<Location> oneLocation()
{
    return {Location{QStringLiteral("/opt/token/module.so"), 2}};
}

}

class RequestRecordsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refusals_data();
    void refusals();
    void libraryData();
    void attributeRecordsKeepTheirBuffers();
    void requestRecord_data();
    void requestRecord();
};

void RequestRecordsTest::refusals_data()
{
    // clang-format off
    QTest::addColumn<std::function<void()>>("construct");
    QTest::addColumn<QString>("message");

    const QString serial = QStringLiteral("0123");
    // Returns a callable in place of a record, so the constructor runs inside refusals() and not
    // while the table is built. The inner lambda captures by value, since the parameters are gone
    // by the time it is called.
    const auto library = [](QList<Location> locations, QString pin1, QString pin2) {
        return [=] { Pkcs11LibraryData(locations, pin1, pin2, true, true, QString()); };
    };
    // Both names are null as well, so this row also fixes that the locations are checked before
    // the names.
    QTest::newRow("library without location") << std::function<void()>(library({}, QString(), QString()))
                                              << "No PKCS#11 library location provided!";
    QTest::newRow("library null Pin1Name") << std::function<void()>(library(oneLocation(), QString(), "Q"))
                                           << "Pin1Name is null or empty!";
    // Pin1Name is valid here, which lets the check reach Pin2Name. Together with the row above it
    // shows that null and empty names are refused alike.
    QTest::newRow("library empty Pin2Name") << std::function<void()>(library(oneLocation(), "P", ""))
                                            << "Pin2Name is null or empty!";
    QTest::newRow("library from null") << std::function<void()>([] { Pkcs11LibraryData(nullptr); }) << "Other is NULL!";
    // A label does not make up for the missing serial number.
    QTest::newRow("certificates empty serial, label set")
        << std::function<void()>([] { GetCertificatesOperationData(QString(""), QStringLiteral("Label")); })
        << "Token serial number is null or empty!";
    // List and serial number are both missing; the message names the list, which is checked first.
    QTest::newRow("create object list before serial")
        << std::function<void()>([] { CreateObjectOperationData(QString(), QString(), {}); }) << "No CK_ATTRIBUTE provided!";
    QTest::newRow("create object null serial") << std::function<void()>([] {
        // One attribute gets past the list check. Its value pointer is null, so the refused call
        // leaves no buffer to free.
        QList<CK_ATTRIBUTE> list {CK_ATTRIBUTE {1, nullptr, 0}};
        CreateObjectOperationData(QString(), QString(), list);
    }) << "TokenSerialNumber is null or empty!";

    // The private list, public list, serial, subject and provider are checked in this order.
    const QList<CK_ATTRIBUTE> one {CK_ATTRIBUTE {1, nullptr, 0}};
    // The flags choose between the one-attribute list and an empty one. The rows below supply one
    // more valid argument at a time, so that the next check in the order is the one that fails.
    const auto csr = [one](bool privateList, bool publicList, QString serial, QString subject, QString provider) {
        return std::function<void()>([=] {
            GenerateCsrOperationData(serial, QString(), 1, 2, 3, PKCS10, subject, provider,
                                     privateList ? one : QList<CK_ATTRIBUTE>(), publicList ? one : QList<CK_ATTRIBUTE>(),
                                     false);
        });
    };
    QTest::newRow("csr both lists empty") << csr(false, false, QString(), QString(), QString())
                                          << "No CK_ATTRIBUTE provided!";
    // Same text as in the row above: the message does not tell which of the two lists is empty.
    QTest::newRow("csr public list empty") << csr(true, false, QString(), QString(), QString())
                                           << "No CK_ATTRIBUTE provided!";
    QTest::newRow("csr no serial") << csr(true, true, QString(), QString(), QString())
                                   << "TokenSerialNumber is null or empty!";
    QTest::newRow("csr no subject") << csr(true, true, serial, QString(""), QString()) << "CsrSubject is null or empty!";
    QTest::newRow("csr no provider") << csr(true, true, serial, "3000", QString())
                                     << "EnrollmentCspProvider is null or empty!";
    // clang-format on
}

void RequestRecordsTest::refusals()
{
    QFETCH(std::function<void()>, construct);
    QFETCH(QString, message);
    // Has to exist before the constructor runs, because the warning is logged during that call.
    MessageCapture capture;
    try {
        construct();
        // QFAIL returns from the function, so a constructor that accepts its arguments does not
        // reach the warning check.
        QFAIL("no exception");
    } catch (const AppException& e) {
        QCOMPARE(e.getMessage(), message);
        QCOMPARE(e.getGeneralMessage(), AppException::defaultGeneralMessage());
    }
    // Exactly one warning is expected. QDebug puts a streamed QString in double quotes, so the
    // quotes are part of the captured text.
    QCOMPARE(capture.warnings(), QStringList{QLatin1Char('"') + message + QLatin1Char('"')});
}

void RequestRecordsTest::libraryData()
{
    const QList<Location> locations{Location{QStringLiteral("/a.so"), 1}, Location{QStringLiteral("/b.so"), 0}};
    // The two flags differ, and so do the two names, so a constructor or getter that mixed up a
    // pair would be noticed.
    Pkcs11LibraryData original(locations, QStringLiteral("PIN"), QStringLiteral("QPIN"), false, true, QString());
    QVERIFY(original.getVendorExtensions().isNull());

    // The default constructor does not apply the checks of the full one: it gives a record with no
    // location and a null Pin1Name.
    Pkcs11LibraryData copy;
    QVERIFY(copy.getLocations().isEmpty() && copy.getPin1Name().isNull() && !copy.getShowPinForm());
    // Covers two copies in a row, through the pointer into a temporary and from there by
    // assignment. The locations have to keep their order on the way.
    copy = Pkcs11LibraryData(&original);
    QCOMPARE(copy.getLocations().size(), 2);
    QCOMPARE(copy.getLocations().at(1).path, QStringLiteral("/b.so"));
    QCOMPARE(copy.getLocations().at(0).architecture, 1);
    QCOMPARE(copy.getPin1Name(), QStringLiteral("PIN"));
    QCOMPARE(copy.getPin2Name(), QStringLiteral("QPIN"));
    QCOMPARE(copy.getShowPinForm(), false);
    QCOMPARE(copy.getAllowManualSelection(), true);
    QVERIFY(copy.getVendorExtensions().isNull());
}

void RequestRecordsTest::attributeRecordsKeepTheirBuffers()
{
    // The sanitizer build reports a buffer freed twice or never; here the records must free each
    // value exactly once and hand out lists sharing the same pointers.
    auto* create = new CreateObjectOperationData(QStringLiteral("0123"), QString(""), attributes(3));
    const QList<CK_ATTRIBUTE> shared = create->getObjectAttributes();
    QCOMPARE(shared.size(), 3);
    QCOMPARE(create->getObjectAttributes().at(2).pValue, shared.at(2).pValue);
    QCOMPARE(create->getTokenLabel(), QString(""));
    delete create;

    // The lists stay here for comparing addresses, but their buffers belong to csr once its
    // constructor succeeds, so the test must not free them. The sizes 2 and 1 would expose a swap
    // of the private and public list.
    const QList<CK_ATTRIBUTE> privateList = attributes(2);
    const QList<CK_ATTRIBUTE> publicList = attributes(1);
    GenerateCsrOperationData csr(QStringLiteral("0123"), QStringLiteral("Label"), 0x1, 0x40, 0x250, PKCS10,
                                 QStringLiteral("3000"), QStringLiteral("Provider"), privateList, publicList, true);
    QCOMPARE(csr.getGenerateKeyPairMechanism(), CK_MECHANISM_TYPE(0x1));
    QCOMPARE(csr.getCsrSigningMechanism(), CK_MECHANISM_TYPE(0x40));
    QCOMPARE(csr.getCsrDigestMechanism(), CK_MECHANISM_TYPE(0x250));
    QCOMPARE(csr.getPrivateKeyAttributes().size(), 2);
    QCOMPARE(csr.getPrivateKeyAttributes().at(0).pValue, privateList.at(0).pValue);
    QCOMPARE(csr.getPublicKeyAttributes().at(0).pValue, publicList.at(0).pValue);
    QCOMPARE(csr.getCsrSubject(), QStringLiteral("3000"));
    QCOMPARE(csr.getEnrollmentCspProvider(), QStringLiteral("Provider"));
    QCOMPARE(csr.getTokenLabel(), QStringLiteral("Label"));
    QVERIFY(csr.getKovData());
    QCOMPARE(csr.getCsrType(), PKCS10);

    // A refused constructor leaves the buffers with the caller.
    QList<CK_ATTRIBUTE> kept = attributes(2);
    MessageCapture capture;
    QVERIFY_THROWS_EXCEPTION(AppException, CreateObjectOperationData(QString(), QString(), kept));
    // Freed by hand because no record took them over. Were the constructor to free them before
    // throwing, this would be a second free.
    for (CK_ATTRIBUTE& attribute : kept)
        std::free(attribute.pValue);
}

void RequestRecordsTest::requestRecord_data()
{
    // clang-format off
    QTest::addColumn<bool>("withLibrary");
    QTest::addColumn<bool>("withOperation");
    QTest::addColumn<QString>("nonce");
    QTest::addColumn<QString>("xmlNamespace");
    QTest::addColumn<QString>("message");
    // Both parts are missing and the message names the operation, so that pointer is checked
    // before the library.
    QTest::newRow("nothing") << false << false << QString() << QString() << "Operation specific data is NULL";
    QTest::newRow("no library") << false << true << QString() << QString() << "Library data is NULL!";
    QTest::newRow("no nonce") << true << true << QString("") << QString() << "Nonce is null or empty!";
    QTest::newRow("no namespace") << true << true << "nonce" << QString() << "XML namespace is null or empty!";
    // A null message marks the row that must succeed; requestRecord() tells the two outcomes apart
    // by it.
    QTest::newRow("complete") << true << true << "nonce" << "urn:x" << QString();
    // clang-format on
}

void RequestRecordsTest::requestRecord()
{
    QFETCH(bool, withLibrary);
    QFETCH(bool, withOperation);
    QFETCH(QString, nonce);
    QFETCH(QString, xmlNamespace);
    QFETCH(QString, message);
    // The record owns both parts only once it is built; a refusal leaves them with the caller.
    std::unique_ptr<Pkcs11LibraryData> library(withLibrary ? new Pkcs11LibraryData() : nullptr);
    std::unique_ptr<GetCertificatesOperationData> operation(
        withOperation ? new GetCertificatesOperationData(QStringLiteral("1"), QString()) : nullptr);
    MessageCapture capture;
    try {
        // The unique_ptrs still own both parts during the call, so after an exception they free
        // them exactly once.
        auto* record = new PenvoraPkcs11OperationData<GetCertificatesOperationData>(library.get(), operation.get(),
                                                                                    nonce, xmlNamespace);
        QVERIFY(message.isNull());
        // Must come before the delete, or the record and the unique_ptrs would both free the
        // parts.
        library.release();
        operation.release();
        QCOMPARE(record->nonce, nonce);
        QCOMPARE(record->xmlNamespace, xmlNamespace);
        QCOMPARE(record->operation->getTokenSerialNumber(), QStringLiteral("1"));
        delete record;
    } catch (const AppException& e) {
        QCOMPARE(e.getMessage(), message);
        QCOMPARE(capture.warnings(), QStringList{QLatin1Char('"') + message + QLatin1Char('"')});
    }
}

QTEST_GUILESS_MAIN(RequestRecordsTest)
#include "tst_requestrecords.moc"
