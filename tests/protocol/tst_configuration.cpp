/*
 * Exercises Configuration: writing it as XML, reading it back, telling the version of a text and
 * deciding whether a remembered module fits a list of certificate stores. The functions ending in
 * _data fill rows that Qt Test hands one by one to the function of the same name, which fetches
 * the columns by name. Failed reads are judged by the text of the exception, and reading() also
 * compares the log. The log capture and the temporary directory are shared by the whole run, so
 * init() empties the log before each function and row.
 */
#include "core/pkcs11certstore.h"
#include "protocol/configuration.h"
#include "tests/protocol/failuremessage.h"
#include "tests/support/logcapture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using testsupport::LogCapture;

namespace {

const QString head = QStringLiteral("<?xml version=\"1.0\"?><Configuration>");
const QString tail = QStringLiteral("</Configuration>");

// Fills the fields that a valid configuration needs, so that a test can break one of them at a
// time. The label holds an ampersand and angle brackets, which have to be escaped in writing and
// restored in reading.
Configuration filled(const QString& library)
{
    Configuration configuration;
    configuration.pkcs11Library = library;
    configuration.pkcs11TokenLabel = QStringLiteral("Card & <Co>");
    configuration.pkcs11TokenSerial = QStringLiteral("0001");
    configuration.signingCertificateDigest = QStringLiteral("A1B2");
    configuration.savePinOption = true;
    return configuration;
}

}

class ConfigurationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void emptyText();
    void roundTrip();
    void written();
    void emptyFieldIsRefusedOnReading_data();
    void emptyFieldIsRefusedOnReading();
    void reading_data();
    void reading();
    void refused_data();
    void refused();
    void detectVersion_data();
    void detectVersion();
    void usableWith();

private:
    std::unique_ptr<LogCapture> _log;
    QTemporaryDir _dir;
};

void ConfigurationTest::initTestCase()
{
    _log = std::make_unique<LogCapture>();
    QVERIFY(_dir.isValid());
}

void ConfigurationTest::init()
{
    // Runs before each data row too, so messages of an earlier row can't reach the log comparison
    // in reading().
    _log->clear();
}

void ConfigurationTest::emptyText()
{
    // Empty text isn't treated as broken XML: reading it throws nothing and gives default fields,
    // which are neither valid nor usable.
    const Configuration configuration = Configuration::deserialize(QString());
    QVERIFY(configuration.pkcs11Library.isEmpty());
    QVERIFY(!configuration.savePinOption);
    QVERIFY(!configuration.isValid());
    QVERIFY(!configuration.isUsableWith({}));
}

void ConfigurationTest::roundTrip()
{
    // A check with false alone would prove little, since reading also gives false when the element
    // is absent.
    for (bool savePin : {true, false}) {
        Configuration configuration = filled(QStringLiteral("/opt/module.so"));
        configuration.savePinOption = savePin;
        const QString xml = configuration.serialize();
        const Configuration read = Configuration::deserialize(xml);
        QCOMPARE(read.pkcs11Library, configuration.pkcs11Library);
        QCOMPARE(read.pkcs11TokenLabel, configuration.pkcs11TokenLabel);
        QCOMPARE(read.pkcs11TokenSerial, configuration.pkcs11TokenSerial);
        QCOMPARE(read.signingCertificateDigest, configuration.signingCertificateDigest);
        QCOMPARE(read.savePinOption, savePin);
        QVERIFY(read.isValid());
        QCOMPARE(Configuration::detectVersion(xml), 5);
    }
}

void ConfigurationTest::written()
{
    Configuration configuration = filled(QStringLiteral("/m.so"));
    // The expected text below has no element for these bytes, which shows that the certificate
    // itself isn't serialized.
    configuration.signingCertificate = "never written";
    configuration.signingCertificateDigest.clear();
    const QString xml = configuration.serialize();
    // section() drops the text up to the first '>', the end of the XML declaration, so the
    // declaration's attributes don't matter here. The rest must match exactly, including the order
    // of the elements and the last line break.
    QCOMPARE(xml.section(QLatin1Char('>'), 1),
             QStringLiteral("<Configuration><Pkcs11Library>/m.so</Pkcs11Library><Pkcs11TokenLabel>Card &amp; "
                            "&lt;Co&gt;</Pkcs11TokenLabel><Pkcs11TokenSerial>0001</Pkcs11TokenSerial>"
                            "<SigningCertificateDigest></SigningCertificateDigest><SavePINOption>true</SavePINOption>"
                            "</Configuration>\n"));
    QVERIFY(xml.startsWith(QStringLiteral("<?xml version=\"1.0\"")));
}

// The label has no row because an empty one is accepted; see "empty label" in reading_data().
void ConfigurationTest::emptyFieldIsRefusedOnReading_data()
{
    // clang-format off
    QTest::addColumn<QString>("field");
    QTest::newRow("library") << "Pkcs11Library";
    QTest::newRow("serial") << "Pkcs11TokenSerial";
    QTest::newRow("digest") << "SigningCertificateDigest";
    // clang-format on
}

void ConfigurationTest::emptyFieldIsRefusedOnReading()
{
    QFETCH(QString, field);
    Configuration configuration = filled(QStringLiteral("/m.so"));
    if (field == "Pkcs11Library")
        configuration.pkcs11Library.clear();
    else if (field == "Pkcs11TokenSerial")
        configuration.pkcs11TokenSerial.clear();
    else
        configuration.signingCertificateDigest.clear();
    const QString xml = configuration.serialize();
    QCOMPARE(failureOf([&] { Configuration::deserialize(xml); }),
             QStringLiteral("XML node %1 is missing or has invalid value").arg(field));
}

void ConfigurationTest::reading_data()
{
    // clang-format off
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("savePin");
    QTest::addColumn<QByteArray>("certificate");
    QTest::addColumn<QStringList>("log");
    const QString base = "<Pkcs11Library>/m.so</Pkcs11Library><Pkcs11TokenLabel>L</Pkcs11TokenLabel>"
                         "<Pkcs11TokenSerial>S</Pkcs11TokenSerial><SigningCertificateDigest>D</SigningCertificateDigest>";
    const QStringList none;
    // A missing PIN option is tolerated: it reads as false and leaves one log message. An empty
    // one is an error, as refused_data() shows.
    QTest::newRow("save pin missing") << head + base + tail << "L" << false << QByteArray()
                                      << QStringList{"XML node SavePINOption is missing"};
    // The value is matched exactly: True and 1 both read as false, and without a log message.
    QTest::newRow("save pin True") << head + base + "<SavePINOption>True</SavePINOption>" + tail << "L" << false
                                   << QByteArray() << none;
    QTest::newRow("save pin 1") << head + base + "<SavePINOption>1</SavePINOption>" + tail << "L" << false
                                << QByteArray() << none;
    QTest::newRow("empty label") << head + QString(base).replace(">L<", "><") + "<SavePINOption>true</SavePINOption>" + tail
                                 << "" << true << QByteArray() << none;
    // This form holds the certificate in Base64 in place of the digest. The '*' is outside the
    // Base64 alphabet and is skipped, so Y2V*ydA== is read as Y2VydA==, which gives the bytes
    // "cert".
    QTest::newRow("older form with the certificate")
        << head + QString(base).replace("<SigningCertificateDigest>D</SigningCertificateDigest>",
                                        "<SigningCertificate>Y2V*ydA==</SigningCertificate>")
               + "<SavePINOption>false</SavePINOption>" + tail
        << "L" << false << QByteArray("cert") << none;
    QTest::newRow("later element wins") << head + base + "<Pkcs11TokenLabel>M</Pkcs11TokenLabel><SavePINOption>true</SavePINOption>" + tail
                                        << "M" << true << QByteArray() << none;
    QTest::newRow("nested in unknown elements")
        << head + "<Other a=\"1\"><Deep>" + base + "<SavePINOption>true</SavePINOption></Deep></Other>" + tail << "L"
        << true << QByteArray() << none;
    // Reading ends at the end tag of Configuration, so the malformed rest raises no parse error.
    QTest::newRow("after the end tag") << head + base + "<SavePINOption>true</SavePINOption>" + tail + "<Broken<<"
                                       << "L" << true << QByteArray() << none;
    QTest::newRow("without a root element")
        << "<Other>" + base + "<SavePINOption>true</SavePINOption></Other>" << "L" << true << QByteArray() << none;
    // clang-format on
}

void ConfigurationTest::reading()
{
    QFETCH(QString, xml);
    QFETCH(QString, label);
    QFETCH(bool, savePin);
    QFETCH(QByteArray, certificate);
    QFETCH(QStringList, log);
    const Configuration configuration = Configuration::deserialize(xml);
    QCOMPARE(configuration.pkcs11Library, QString("/m.so"));
    QCOMPARE(configuration.pkcs11TokenLabel, label);
    QCOMPARE(configuration.pkcs11TokenSerial, QString("S"));
    QCOMPARE(configuration.savePinOption, savePin);
    QCOMPARE(configuration.signingCertificate, certificate);
    QVERIFY(configuration.isValid());
    QCOMPARE(_log->messages().filter("XML node"), log);
}

void ConfigurationTest::refused_data()
{
    // clang-format off
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("message");
    const QString node = "XML node %1 is missing or has invalid value";
    const QString library = "<Pkcs11Library>/m.so</Pkcs11Library>";
    const QString label = "<Pkcs11TokenLabel>L</Pkcs11TokenLabel>";
    const QString serial = "<Pkcs11TokenSerial>S</Pkcs11TokenSerial>";
    const QString digest = "<SigningCertificateDigest>D</SigningCertificateDigest>";
    QTest::newRow("no label") << head + library + serial + digest + tail << node.arg("Pkcs11TokenLabel");
    QTest::newRow("no library") << head + label + serial + digest + tail << node.arg("Pkcs11Library");
    QTest::newRow("no serial") << head + library + label + digest + tail << node.arg("Pkcs11TokenSerial");
    // With neither form of the certificate present, the message names the digest element. An older
    // element that is present but empty is reported under its own name, as in the next row.
    QTest::newRow("no certificate") << head + library + label + serial + tail << node.arg("SigningCertificateDigest");
    QTest::newRow("empty certificate") << head + library + label + serial + "<SigningCertificate/>" + tail
                                       << node.arg("SigningCertificate");
    QTest::newRow("empty save pin") << head + library + label + serial + digest + "<SavePINOption></SavePINOption>" + tail
                                    << node.arg("SavePINOption");
    QTest::newRow("element in a known element")
        << head + "<Pkcs11Library>/m.so<b/></Pkcs11Library>" + label + serial + digest + tail
        << "Unable to parse XML: Expected character data.";
    // The broken XML is reported ahead of the missing serial and digest, so a cut-off document
    // isn't mistaken for an incomplete one.
    QTest::newRow("not closed") << head + library + label << "Unable to parse XML: Premature end of document.";
    // clang-format on
}

void ConfigurationTest::refused()
{
    QFETCH(QString, xml);
    QFETCH(QString, message);
    QString general;
    try {
        Configuration::deserialize(xml);
    } catch (const AppException& e) {
        QCOMPARE(e.getMessage(), message);
        QCOMPARE(e.getGeneralMessage(), AppException::defaultGeneralMessage());
        return;
    }
    QFAIL("no exception");
}

// These texts aren't well-formed XML, so the version has to come from names found in the text, not
// from parsing. A marker of another form decides even when Pkcs11Library is present: the first two
// rows give 1 and 3, not 2. Without such a marker and without Pkcs11Library in its exact case, the
// answer is 0.
void ConfigurationTest::detectVersion_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("version");
    QTest::newRow("first form") << "<x>SigningModel.libraryName</x><Pkcs11Library>" << 1;
    QTest::newRow("store name before module") << "<CspStoreName>My</CspStoreName><Pkcs11Library>" << 3;
    QTest::newRow("no module") << "<SavePINOption><SigningCertificateDigest>" << 0;
    QTest::newRow("module in other case") << "<pkcs11library><SavePINOption>" << 0;
    QTest::newRow("no save pin") << "<Pkcs11Library><SigningCertificateDigest>" << 2;
    // With module and PIN option present, the certificate element decides between 5 and 4. The
    // digest's name begins with SigningCertificate, so a search for that shorter name alone would
    // match this row too.
    QTest::newRow("digest") << "<Pkcs11Library><SavePINOption><SigningCertificateDigest>" << 5;
    QTest::newRow("certificate") << "<Pkcs11Library><SavePINOption><SigningCertificate>" << 4;
    QTest::newRow("empty") << "" << 0;
    // clang-format on
}

void ConfigurationTest::detectVersion()
{
    QFETCH(QString, text);
    QFETCH(int, version);
    QCOMPARE(Configuration::detectVersion(text), version);
}

void ConfigurationTest::usableWith()
{
    const QString module = _dir.filePath("module.so");
    QFile file(module);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    Pkcs11CertStore same("Same", module, false, "both", false, "P1", "P2", 2);
    Pkcs11CertStore other("Other", _dir.filePath("other.so"), false, "both", false, "P1", "P2", 2);
    // This store names no module and has its third argument set to true. It is accepted for a
    // remembered module that passes the path checks at the end of this function.
    Pkcs11CertStore user("User", QString(), true, "both", false, "P1", "P2", 2);

    // One matching store is enough, wherever it stands in the list.
    QVERIFY(filled(module).isUsableWith({&other, &same}));
    QVERIFY(filled(module).isUsableWith({&user}));
    QVERIFY(!filled(module).isUsableWith({&other}));
    QVERIFY(!filled(module).isUsableWith({}));
    // A path that differs in case alone is refused; on a case-sensitive file system it also names
    // no file.
    QVERIFY(!filled(module.toUpper()).isUsableWith({&same}));
    Configuration invalid = filled(module);
    invalid.pkcs11TokenSerial.clear();
    QVERIFY(!invalid.isUsableWith({&same}));
    // The remembered module must be an absolute path of an existing file, whatever the stores say.
    QVERIFY(!filled("module.so").isUsableWith({&user}));
    QVERIFY(!filled(_dir.filePath("gone.so")).isUsableWith({&user}));
    // The directory exists and its path is absolute, but it isn't a file.
    QVERIFY(!filled(_dir.path()).isUsableWith({&user}));
}

QTEST_GUILESS_MAIN(ConfigurationTest)
#include "tst_configuration.moc"
