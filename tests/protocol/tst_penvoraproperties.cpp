/*
 * Checks the program settings: their defaults, the copying of a local PenvoraProperties into the
 * global instance by commit, the choice of theme and the loading of style sheets. Many tests fill
 * a local object, commit it and read the global one back. The global instance, the application's
 * style sheet and the path in UiTheme outlive a single test, so the order of the slots matters,
 * and several tests end by committing a default object to reset the values. Certificate stores are
 * held as plain pointers that the tests delete themselves.
 */
#include "core/pkcs11certstore.h"
#include "protocol/penvoraproperties.h"
#include "tests/protocol/failuremessage.h"
#include "tests/support/devpki.h"
#include "tests/support/logcapture.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using testsupport::LogCapture;

namespace {

QString resource(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The theme is a prefix and not a folder: :/Themes/DarkTheme leads to :/Themes/DarkThemeStyle and
// :/Themes/DarkThemeButtons. The buttons part comes second, as in the sheet the application is
// expected to have.
QString themeSheets(const QString& theme)
{
    return resource(theme + "Style") + resource(theme + "Buttons");
}

// Builds the certificate through its JSON form, with both parts in Base64. The revocation bytes
// need not form a real list: the test passes a short word and reads the same bytes back.
ResponseSigningCertificate responseCertificate(const QByteArray& revocation)
{
    ResponseSigningCertificate certificate;
    certificate.deserialize(QJsonObject{{"Certificate", QString::fromLatin1(devpki::der("signer2").toBase64())},
                                        {"Crl", QString::fromLatin1(revocation.toBase64())}});
    return certificate;
}

}

class PenvoraPropertiesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstInstanceAppliesLightTheme();
    void defaults();
    void setTheme_data();
    void setTheme();
    void commitOfDefaultsWithDarkTheme();
    void commitCopiesEveryField();
    void responseCertificateKeepsItsAddress();
    void defaultStyleSheetOfTheme();
    void styleSheetFailures_data();
    void styleSheetFailures();
    void storeDefinitions();
    void widgetsReadTheSameTheme();

private:
    std::unique_ptr<LogCapture> _log;
    QTemporaryDir _dir;
};

void PenvoraPropertiesTest::initTestCase()
{
    _log = std::make_unique<LogCapture>();
    QVERIFY(_dir.isValid());
}

void PenvoraPropertiesTest::firstInstanceAppliesLightTheme()
{
    // Holds only while no earlier test has applied a sheet, which is why this slot comes right
    // after initTestCase.
    QVERIFY(qApp->styleSheet().isEmpty());
    QCOMPARE(UiTheme::path(), QString(":/Themes/LightTheme"));
    PenvoraProperties* properties = PenvoraProperties::instance();
    QCOMPARE(PenvoraProperties::instance(), properties);
    QVERIFY(properties->isStyleSheetApplied());
    const QString expected = themeSheets(":/Themes/LightTheme");
    // Without this check, two unreadable resources would make the expected sheet empty, and the
    // comparison below could pass with no styling at all.
    QVERIFY(!resource(":/Themes/LightThemeStyle").isEmpty() && !resource(":/Themes/LightThemeButtons").isEmpty());
    QCOMPARE(qApp->styleSheet(), expected);
}

void PenvoraPropertiesTest::defaults()
{
    const PenvoraProperties properties;
    QVERIFY(properties.getSigningCertificateStores().isEmpty());
    QVERIFY(!properties.getFilterOnlyValidCerts());
    QVERIFY(!properties.getFilterOnlyQualifiedCerts());
    QCOMPARE(properties.getPageCacheSize(), 33554432);
    QCOMPARE(properties.getZoomValue(), 100);
    QCOMPARE(properties.getZoomMode(), ZoomMode::Default);
    QCOMPARE(properties.getWindowWidth(), 800);
    QCOMPARE(properties.getWindowHeight(), 530);
    QVERIFY(properties.getShowSuccessDialog());
    QCOMPARE(properties.getDocumentPanelMode(), DocumentPanelMode::Opened);
    QVERIFY(const_cast<PenvoraProperties&>(properties).getResponseSigningCertificate()->isNull());
    QVERIFY(!properties.isViewOnly());
    QVERIFY(!properties.isStyleSheetApplied());
    QCOMPARE(properties.getThemePath(), QString(":/Themes/LightTheme"));
}

void PenvoraPropertiesTest::setTheme_data()
{
    // clang-format off
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("path");
    QTest::newRow("light") << "light" << ":/Themes/LightTheme";
    QTest::newRow("DARK") << "DARK" << ":/Themes/DarkTheme";
    QTest::newRow("Dark") << "Dark" << ":/Themes/DarkTheme";
    // Case is ignored but blanks are not trimmed. An empty path marks a name that must be refused.
    QTest::newRow("blank before") << " dark" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("unknown") << "blue" << "";
    // clang-format on
}

void PenvoraPropertiesTest::setTheme()
{
    QFETCH(QString, theme);
    QFETCH(QString, path);
    PenvoraProperties properties;
    // Two accepted names come first, so that a refused one can be seen to leave the last accepted
    // path, light, in place.
    properties.setTheme("dark");
    properties.setTheme("light");
    const QString failure = failureOf([&] { properties.setTheme(theme); });
    QCOMPARE(failure, path.isEmpty() ? "Unknown Penvora theme: " + theme : QString());
    QCOMPARE(properties.getThemePath(), path.isEmpty() ? QString(":/Themes/LightTheme") : path);
}

void PenvoraPropertiesTest::commitOfDefaultsWithDarkTheme()
{
    PenvoraProperties* global = PenvoraProperties::instance();
    // The global values are moved away from their defaults first; otherwise a commit that copied
    // nothing could pass the checks on them.
    global->setFilterOnlyValidCerts(true);
    global->setPageCacheSize(5);
    QString definition = "|PKCS11";
    global->setSigningCertificateStores(definition);
    global->applyDefaultStyleSheet();
    QVERIFY(!global->getSigningCertificateStores().isEmpty());
    // Taken before the commit replaces the list, since afterwards these pointers are the test's
    // one way to reach the stores and delete them.
    const QList<Pkcs11CertStore*> held = global->getSigningCertificateStores();

    PenvoraProperties properties;
    properties.setTheme("dark");
    properties.commit();
    QVERIFY(global->getSigningCertificateStores().isEmpty());
    QVERIFY(!global->getFilterOnlyValidCerts());
    QVERIFY(!global->getFilterOnlyQualifiedCerts());
    QCOMPARE(global->getPageCacheSize(), 33554432);
    QCOMPARE(global->getThemePath(), QString(":/Themes/DarkTheme"));
    QVERIFY(!global->isStyleSheetApplied());
    // The properties never delete stores: the replaced list's store is still alive.
    QCOMPARE(held.first()->getName(), QObject::tr("CertStoreFriendlyNamePkcs11"));
    qDeleteAll(held);
}

void PenvoraPropertiesTest::commitCopiesEveryField()
{
    QString definition = "|PKCS11";
    // The numbers, flags and modes set here differ from their defaults, so one that commit left
    // out would show in the global instance. A width and height of 0 must arrive as 0, not as 800
    // and 530.
    PenvoraProperties properties;
    properties.setSigningCertificateStores(definition);
    properties.setFilterOnlyValidCerts(true);
    properties.setFilterOnlyQualifiedCerts(true);
    properties.setPageCacheSize(1);
    properties.setZoomValue(250);
    properties.setZoomMode(ZoomMode::ZoomWidth);
    properties.setWindowWidth(0);
    properties.setWindowHeight(0);
    properties.setShowSuccessDialog(false);
    properties.setDocumentPanelMode(DocumentPanelMode::FullOpened);
    properties.setViewOnly(true);
    properties.setTheme("dark");
    properties.applyDefaultStyleSheet();
    properties.commit();

    const PenvoraProperties* global = PenvoraProperties::instance();
    // The lists hold equal pointers: commit shares the stores and does not copy them, so they may
    // be deleted through one list only.
    QCOMPARE(global->getSigningCertificateStores(), properties.getSigningCertificateStores());
    QVERIFY(global->getFilterOnlyValidCerts());
    QVERIFY(global->getFilterOnlyQualifiedCerts());
    QCOMPARE(global->getPageCacheSize(), 1);
    QCOMPARE(global->getZoomValue(), 250);
    QCOMPARE(global->getZoomMode(), ZoomMode::ZoomWidth);
    QCOMPARE(global->getWindowWidth(), 0);
    QCOMPARE(global->getWindowHeight(), 0);
    QVERIFY(!global->getShowSuccessDialog());
    QCOMPARE(global->getDocumentPanelMode(), DocumentPanelMode::FullOpened);
    QVERIFY(global->isViewOnly());
    QVERIFY(global->isStyleSheetApplied());
    QCOMPARE(global->getThemePath(), QString(":/Themes/DarkTheme"));
    qDeleteAll(properties.getSigningCertificateStores());
    // The global instance still lists the stores just deleted, so this commit must follow at once.
    // It swaps the list without deleting the old stores and puts the defaults back for later
    // tests.
    PenvoraProperties().commit();
}

void PenvoraPropertiesTest::responseCertificateKeepsItsAddress()
{
    if (!devpki::available())
        QSKIP("The build compiles in named trust anchors: no development certificate");
    // Fetched before the commits, so the later comparisons show that commit writes into the
    // existing object. Code that keeps this pointer sees the new contents after a commit.
    ResponseSigningCertificate* held = PenvoraProperties::instance()->getResponseSigningCertificate();
    PenvoraProperties first;
    first.setResponseSigningCertificate(responseCertificate("first"));
    first.commit();
    QCOMPARE(PenvoraProperties::instance()->getResponseSigningCertificate(), held);
    QCOMPARE(*held, responseCertificate("first"));
    QCOMPARE(held->getRevocationData().second, QByteArray("first"));

    PenvoraProperties().commit();
    QCOMPARE(PenvoraProperties::instance()->getResponseSigningCertificate(), held);
    QVERIFY(held->isNull());
}

void PenvoraPropertiesTest::defaultStyleSheetOfTheme()
{
    PenvoraProperties properties;
    properties.setTheme("dark");
    properties.applyDefaultStyleSheet();
    QVERIFY(properties.isStyleSheetApplied());
    QCOMPARE(qApp->styleSheet(), themeSheets(":/Themes/DarkTheme"));
    properties.setStylesheet("QWidget { color: red; }");
    // The given text replaces only the main part; the buttons of the chosen theme are still
    // appended.
    QCOMPARE(qApp->styleSheet(), "QWidget { color: red; }" + resource(":/Themes/DarkThemeButtons"));
}

void PenvoraPropertiesTest::styleSheetFailures_data()
{
    // clang-format off
    QTest::addColumn<QString>("theme");
    QTest::addColumn<bool>("applyDefault");
    QTest::addColumn<QString>("message");
    // setStylesheet marks the sheets applied before it can fail.
    QTest::addColumn<bool>("applied");
    const QString buttons = "Unable to load default style sheet for buttons";
    QTest::newRow("buttons missing") << "NoButtons" << false << buttons << true;
    QTest::newRow("buttons empty") << "EmptyButtons" << false << buttons << true;
    // The main sheet fails to load before setStylesheet is reached, so the flag stays false.
    QTest::newRow("main missing") << "NoStyle" << true << "Stylesheet file is missing!" << false;
    QTest::newRow("main empty") << "EmptyStyle" << true << "Unable to load default style sheet" << false;
    // Here the main sheet loads and setStylesheet sets the flag before the buttons fail, so the
    // flag is true despite the exception.
    QTest::newRow("main present, buttons missing") << "NoButtons" << true << buttons << true;
    // clang-format on
}

void PenvoraPropertiesTest::styleSheetFailures()
{
    QFETCH(QString, theme);
    QFETCH(bool, applyDefault);
    QFETCH(QString, message);
    QFETCH(bool, applied);
    // The theme name becomes a file prefix in the temporary folder, such as NoButtonsStyle, so
    // rows with different names do not see each other's files. Two rows share NoButtons, for which
    // no buttons file is ever written.
    const QString prefix = _dir.filePath(theme);
    const auto write = [](const QString& path, const QByteArray& text) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    };
    QVERIFY(write(prefix + "Style", theme == "EmptyStyle" ? "" : "QLabel {}"));
    if (theme == "NoStyle")
        QFile::remove(prefix + "Style");
    if (theme == "EmptyButtons")
        QVERIFY(write(prefix + "Buttons", ""));
    if (theme != "NoButtons" && theme != "EmptyButtons")
        QVERIFY(write(prefix + "Buttons", "QPushButton {}"));

    PenvoraProperties* global = PenvoraProperties::instance();
    const QString before = qApp->styleSheet();
    // This commit clears the applied flag and sets the theme path to light, so setPath has to come
    // after it or the test files would not be used.
    PenvoraProperties().commit();
    UiTheme::setPath(prefix);
    QString general;
    try {
        applyDefault ? global->applyDefaultStyleSheet() : global->setStylesheet("QWidget {}");
    } catch (const AppException& e) {
        general = e.getGeneralMessage();
        QCOMPARE(e.getMessage(), message);
    }
    QCOMPARE(general, AppException::defaultGeneralMessage());
    // A failed load leaves the application with the sheet it had before, even when the flag has
    // changed.
    QCOMPARE(qApp->styleSheet(), before);
    QCOMPARE(global->isStyleSheetApplied(), applied);
    PenvoraProperties().commit();
}

void PenvoraPropertiesTest::storeDefinitions()
{
    PenvoraProperties properties;
    QString user = "|PKCS11";
    properties.setSigningCertificateStores(user);
    const QList<Pkcs11CertStore*> kept = properties.getSigningCertificateStores();
    QCOMPARE(kept.size(), 1);

    QString unusable = "Gone|/nowhere.so";
    QJsonArray unusableJson = QJsonDocument::fromJson(R"([{"Name": "Gone", "Value": "/nowhere.so",
        "Architecture": "both", "ShowPinForm": false, "Pin1Name": "a", "Pin2Name": "b"}])")
                                  .array();
    QString bad = "odd";
    for (const auto& set :
         std::initializer_list<std::function<void()>>{[&] { properties.setSigningCertificateStores(unusable); },
                                                      [&] { properties.setSigningCertificateStores(unusableJson); }}) {
        try {
            set();
            QFAIL("no exception");
        } catch (const AppException& e) {
            QCOMPARE(e.getMessage(), QObject::tr("NotFoundAnyUsableCertificateStore"));
            QVERIFY(e.getGeneralMessage().isEmpty());
        }
        // A new list takes effect only once a usable store is found, so a failure keeps the stores
        // set before.
        QCOMPARE(properties.getSigningCertificateStores(), kept);
    }
    QCOMPARE(failureOf([&] { properties.setSigningCertificateStores(bad); }),
             QObject::tr("UnableToParseSigningCertificateStoresDefinition"));
    QCOMPARE(properties.getSigningCertificateStores(), kept);
    qDeleteAll(kept);
}

void PenvoraPropertiesTest::widgetsReadTheSameTheme()
{
    PenvoraProperties properties;
    properties.setTheme("dark");
    properties.commit();
    QCOMPARE(UiTheme::path(), QString(":/Themes/DarkTheme"));
    // A path set outside the properties is seen through the global instance as well, so the two
    // cannot name different themes.
    UiTheme::setPath(":/Themes/LightTheme");
    QCOMPARE(PenvoraProperties::instance()->getThemePath(), QString(":/Themes/LightTheme"));
}

QTEST_MAIN(PenvoraPropertiesTest)
#include "tst_penvoraproperties.moc"
