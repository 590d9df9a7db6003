/*
 * Drives the service's setProperty() with JSON text and compares the resulting message, the stored
 * settings and the installed translation with what is expected. The settings live in the
 * process-wide PenvoraPkcs11Properties instance, so they outlast the service object that a test
 * creates and carry over into the next test. The response-signing certificate is part of that
 * carried state: once an accepted call has stored it, later calls have to present the same one. Qt
 * Test runs the private slots in declaration order, and the tests build on that.
 */
#include "core/appexception.h"
#include "pkcs11/penvorapkcs11.h"
#include "pkcs11/penvorapkcs11properties.h"
#include "tests/pkcs11/operationdocuments.h"
#include "tests/pkcs11/servicerequests.h"
#include "tests/support/testsupport.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QTest>

using servicerequests::json;
using servicerequests::signingCertificate;

namespace {

// The message of the call's AppException, or a null string when it passed.
QString failure(PenvoraPkcs11& service, QString properties)
{
    // Other exception types pass through and end the test as unexpected, so a message returned
    // here did come from an AppException.
    try {
        service.setProperty(properties);
        return QString();
    } catch (const AppException& e) {
        return e.getMessage();
    }
}

QJsonObject withCertificate(QJsonObject object)
{
    // The object is a private copy, and insert() replaces an entry under the same key. Rows that
    // use this helper carry the accepted certificate, which leaves the property under test as the
    // reason for a refusal.
    object.insert(QStringLiteral("ResponseSigningCertificate"), signingCertificate());
    return object;
}

}

class Pkcs11PropertiesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Kept ahead of the other tests so that 0 and "en" are seen with no earlier property call in
    // the process.
    void certificateAloneOnAFreshProcess();
    void acceptedValues_data();
    void acceptedValues();
    void refusedValues_data();
    void refusedValues();
    void languageBeforeAFailureStaysInstalled();
    void anotherCertificateIsRefused_data();
    void anotherCertificateIsRefused();
    void requestsOfAnotherSignerAreRefused();
    void terminatingRefusesProperties();
};

void Pkcs11PropertiesTest::initTestCase()
{
    // Translations are looked up relative to the current folder, as the host program sets it.
    QVERIFY(QDir::setCurrent(testsupport::binDir()));
    QVERIFY(testsupport::installTranslation(QStringLiteral("Penvora_en")));
}

void Pkcs11PropertiesTest::certificateAloneOnAFreshProcess()
{
    PenvoraPkcs11 service;
    // The certificate is the one required property. Time and language may be left out, and the
    // instance then reports 0 and "en".
    QCOMPARE(failure(service, json(withCertificate({}))), QString());
    PenvoraPkcs11Properties* instance = PenvoraPkcs11Properties::instance();
    QCOMPARE(instance->getMinimalWindowDisplayTime(), 0);
    QCOMPARE(instance->getLanguage(), QStringLiteral("en"));
    QVERIFY(!instance->getResponseSigningCertificate().isNull());
}

void Pkcs11PropertiesTest::acceptedValues_data()
{
    // clang-format off
    QTest::addColumn<QJsonObject>("properties");
    QTest::addColumn<int>("time");
    QTest::addColumn<QString>("language");
    // An empty text means that the row makes no claim about the translation; acceptedValues() then
    // skips the comparison.
    QTest::addColumn<QString>("translated");
    const QString key = QStringLiteral("MinimalWindowDisplayTime");
    const QString language = QStringLiteral("Language");
    // 600000 is the upper bound: this row accepts it, and refusedValues_data() has 600001 turned
    // down.
    QTest::newRow("longest time") << QJsonObject{{key, 600000}} << 600000 << "en" << "";
    // Follows the row that stored 600000, so a result of 0 shows that a missing key resets the
    // time instead of keeping the earlier one.
    QTest::newRow("time absent goes back to 0") << QJsonObject{} << 0 << "en" << "";
    // The tag is reported back as given, with its region, while the text comes from the Slovak
    // translation.
    QTest::newRow("Slovak by region tag") << QJsonObject{{language, "sk-SK"}, {key, 2000}} << 2000 << "sk-SK"
                                          << "Nepodporovaný jazyk: %1";
    QTest::newRow("English") << QJsonObject{{language, "en"}} << 0 << "en" << "";
    // clang-format on
}

void Pkcs11PropertiesTest::acceptedValues()
{
    QFETCH(QJsonObject, properties);
    QFETCH(int, time);
    QFETCH(QString, language);
    QFETCH(QString, translated);
    PenvoraPkcs11 service;
    QCOMPARE(failure(service, json(withCertificate(properties))), QString());
    PenvoraPkcs11Properties* instance = PenvoraPkcs11Properties::instance();
    QCOMPARE(instance->getMinimalWindowDisplayTime(), time);
    QCOMPARE(instance->getLanguage(), language);
    if (!translated.isEmpty())
        QCOMPARE(QObject::tr("UnsupportedLanguage"), translated);
}

void Pkcs11PropertiesTest::refusedValues_data()
{
    // clang-format off
    QTest::addColumn<QString>("properties");
    QTest::addColumn<QString>("message");
    const QString key = QStringLiteral("MinimalWindowDisplayTime");
    const QString invalid = QStringLiteral("JSON node MinimalWindowDisplayTime has invalid value: %1");
    QTest::newRow("not JSON") << "{\"Language\": " << "Unable to parse properties as JSON structure";
    QTest::newRow("array") << "[1, 2]" << "Unable to convert properties to JSON object";
    // An empty object is valid JSON, yet it gets the same refusal as an array, before the missing
    // certificate is noticed.
    QTest::newRow("empty object") << "{}" << "Unable to convert properties to JSON object";
    QTest::newRow("time over the limit") << json(withCertificate({{key, 600001}})) << invalid.arg(600001);
    QTest::newRow("negative time") << json(withCertificate({{key, -5}})) << invalid.arg(-5);
    // 1.5 is not a whole number, and the message carries -1 in place of the value passed in.
    QTest::newRow("fraction") << json(withCertificate({{key, 1.5}})) << invalid.arg(-1);
    // 4294967396 is 2^32 + 100. Cut to 32 bits it would become 100, a time within the limit, so
    // the range has to be checked before the value is narrowed.
    QTest::newRow("beyond 32 bits") << json(withCertificate({{key, 4294967396.0}})) << invalid.arg(-1);
    QTest::newRow("time as a string") << json(withCertificate({{key, "100"}}))
                                      << invalid.arg(QStringLiteral("Unable to read << 100"));
    QTest::newRow("language not a string") << json(withCertificate({{QStringLiteral("Language"), 5}}))
                                           << "JSON node Language has invalid value";
    QTest::newRow("language without a file") << json(withCertificate({{QStringLiteral("Language"), "xx-YY"}}))
                                             << "Unsupported language: xx-YY";
    QTest::newRow("language as a path") << json(withCertificate({{QStringLiteral("Language"), "../x"}}))
                                        << "Unsupported language: ../x";
    // The time of 5 is valid by itself. The call fails for lack of a certificate, and the 5 must
    // not be stored either.
    QTest::newRow("certificate missing") << json({{key, 5}})
                                         << "JSON node ResponseSigningCertificate is missing";
    QTest::newRow("certificate as a string")
        << json({{QStringLiteral("ResponseSigningCertificate"), "MIIB"}})
        << "JSON node ResponseSigningCertificate has invalid value: Unable to read << MIIB";
    // A certificate alone is not enough: an OCSP response or a CRL has to come with it.
    QTest::newRow("certificate without revocation data")
        << json({{QStringLiteral("ResponseSigningCertificate"),
                  QJsonObject{{QStringLiteral("Certificate"), signingCertificate().value("Certificate")}}}})
        << "JSON nodes OCSP Response and CRL are missing or have invalid value";
    // clang-format on
}

void Pkcs11PropertiesTest::refusedValues()
{
    QFETCH(QString, properties);
    QFETCH(QString, message);
    PenvoraPkcs11 service;
    // Stores a marker that none of the refused rows uses. If a refused call touched the time, the
    // last check would find the row's own value, or 0 where the row has no time, instead of 1234.
    QCOMPARE(failure(service, json(withCertificate({{QStringLiteral("MinimalWindowDisplayTime"), 1234}}))), QString());
    QCOMPARE(failure(service, properties), message);
    QCOMPARE(PenvoraPkcs11Properties::instance()->getMinimalWindowDisplayTime(), 1234);
}

void Pkcs11PropertiesTest::languageBeforeAFailureStaysInstalled()
{
    PenvoraPkcs11 service;
    // The language is handled before the missing certificate is noticed. The refusal therefore
    // leaves the Slovak translator installed, while the stored language is still the "en" of the
    // earlier tests.
    QCOMPARE(failure(service, json({{QStringLiteral("Language"), "sk"}})),
             QStringLiteral("JSON node ResponseSigningCertificate is missing"));
    QCOMPARE(QObject::tr("UnsupportedLanguage"), QStringLiteral("Nepodporovaný jazyk: %1"));
    QCOMPARE(PenvoraPkcs11Properties::instance()->getLanguage(), QStringLiteral("en"));
    // The object's translator leaves with it.
    {
        // Qt asks the most recently installed translator first, so the English text hides the
        // Slovak one while this object lives. The outer service has to outlive the block for the
        // Slovak text to show again.
        PenvoraPkcs11 other;
        QCOMPARE(failure(other, json(withCertificate({{QStringLiteral("Language"), "en-GB"}}))), QString());
        QCOMPARE(QObject::tr("UnsupportedLanguage"), QStringLiteral("Unsupported language: %1"));
    }
    QCOMPARE(QObject::tr("UnsupportedLanguage"), QStringLiteral("Nepodporovaný jazyk: %1"));
}

void Pkcs11PropertiesTest::anotherCertificateIsRefused_data()
{
    QTest::addColumn<QJsonObject>("certificate");
    QTest::newRow("other certificate") << signingCertificate(QStringLiteral("signer2b"));
    // This row and the next keep signer2 and change the revocation entry, so comparing the
    // certificate alone would not tell them from the stored value.
    QTest::newRow("other revocation data")
        << signingCertificate(QStringLiteral("signer2"), QStringLiteral("OcspResponse"), QStringLiteral("ocsp-23h"));
    QTest::newRow("other revocation kind")
        << signingCertificate(QStringLiteral("signer2"), QStringLiteral("Crl"), QStringLiteral("ocsp-good"));
}

void Pkcs11PropertiesTest::anotherCertificateIsRefused()
{
    QFETCH(QJsonObject, certificate);
    PenvoraPkcs11 service;
    // Reading the same JSON into a separate object yields the text that the message shows under
    // NEW.
    ResponseSigningCertificate newValue;
    newValue.deserialize(certificate);
    // Taken before the call, since it serves both as the PREVIOUS part of the message and as proof
    // afterwards that the stored value did not change. An earlier test must have stored a
    // certificate, otherwise there is nothing to differ from.
    const QString stored = PenvoraPkcs11Properties::instance()->getResponseSigningCertificate().toString();
    QCOMPARE(failure(service, json({{QStringLiteral("ResponseSigningCertificate"), certificate}})),
             QStringLiteral("JSON node ResponseSigningCertificate has invalid value: new is different than "
                            "previous \n>> NEW >>\n%1\n>> PREVIOUS>>\n%2\n")
                 .arg(newValue.toString(), stored));
    QCOMPARE(PenvoraPkcs11Properties::instance()->getResponseSigningCertificate().toString(), stored);
}

void Pkcs11PropertiesTest::requestsOfAnotherSignerAreRefused()
{
    // signer2 is the stored response-signing certificate; signer2b is trusted just as well.
    PenvoraPkcs11 service;
    // The module does not exist, so a request that gets past the signer check still ends in an
    // exception. Which of the two messages arrives tells how far the request came.
    const QString missingModule = servicerequests::library(QStringLiteral("/nonexistent/module.so"));
    const auto call = [&](const QString& signer) {
        // The nonce comes from the same service that then receives the request, and a new one is
        // drawn for each call.
        const QString xml =
            docs::request(docs::Version::V2026, docs::getSlots(), missingModule, service.generateNonce());
        try {
            service.getSlots(servicerequests::signedRequest(xml, signer));
            return QString();
        } catch (const AppException& e) {
            return e.getMessage();
        }
    };
    QCOMPARE(call(QStringLiteral("signer2b")), QObject::tr("CommunicationMismatchUnstrustedServer"));
    QCOMPARE(call(QStringLiteral("signer2")), QStringLiteral("NoUsablePkcs11LibraryFound"));
}

void Pkcs11PropertiesTest::terminatingRefusesProperties()
{
    PenvoraPkcs11 service;
    // From here on even the call that succeeded in the first test is refused.
    service.beginTermination();
    QCOMPARE(failure(service, json(withCertificate({}))), QStringLiteral("The PenvoraPkcs11 is terminating!"));
    // failure() covers setProperty() alone, so the direct call to setLanguage() needs its own try
    // block.
    try {
        service.setLanguage(QStringLiteral("en"));
        QFAIL("setLanguage passed while terminating");
    } catch (const AppException& e) {
        QCOMPARE(e.getMessage(), QStringLiteral("The PenvoraPkcs11 is terminating!"));
    }
}

QTEST_MAIN(Pkcs11PropertiesTest)
#include "tst_pkcs11properties.moc"
