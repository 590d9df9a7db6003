/*
 * Writes small Penvora.conf files into a temporary current directory and checks what
 * PenvoraConfig::loadConfig() makes of them: the values, the wording of errors, and which fault is
 * named when there are several. loadError() turns a thrown AppException into its message and gives
 * an empty string for success. The tests create their own config objects, so loads build on each
 * other only where one object loads twice. There, values of the first load stay until the second
 * file replaces them.
 */
#include "core/appexception.h"
#include "core/penvoraconfig.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The %1 takes the CheckUser text through arg(). The blanks around the Url must be trimmed: url()
// is expected without them.
const char* const kValid = R"(<?xml version="1.0" encoding="UTF-8"?>
<Config>
  <PenvoraTray><CheckUser>%1</CheckUser></PenvoraTray>
  <PenvoraUpdater>
    <Url> https://updates.example/version.xml </Url>
    <Version>1.4.2</Version>
    <DownloadUrl>https://updates.example/Penvora.msi</DownloadUrl>
  </PenvoraUpdater>
</Config>
)";

// Writes Penvora.conf into the current directory.
void writeConfig(const QString& text)
{
    // Truncating matters for tests that write twice, as the tail of a longer first file would
    // otherwise remain. The file is closed on return, before the load reads it.
    QFile file(QDir::current().filePath(QStringLiteral("Penvora.conf")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
}

QString loadError(PenvoraConfig& config)
{
    try {
        config.loadConfig();
    } catch (const AppException& e) {
        return e.getMessage();
    }
    return QString();
}

}

class PenvoraConfigTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void checkUserText_data();
    void checkUserText();
    void faults_data();
    void faults();
    void failedFirstLoadLeavesGettersLocked();
    void missingFileNamesTheDirectory();
    void repeatedLoadKeepsEarlierValues();
    void brokenValueIsStoredAsRead_data();
    void brokenValueIsStoredAsRead();
    void errorsCarryNoGeneralMessage();

private:
    QTemporaryDir _dir;
};

// The config is looked up in the current directory, so this decides which file a load finds.
// missingFileNamesTheDirectory() relies on the removal.
void PenvoraConfigTest::init()
{
    QVERIFY(QDir::setCurrent(_dir.path()));
    QFile::remove(QStringLiteral("Penvora.conf"));
}

// Blanks and case do not matter, and of these texts only "false" turns the check off. "no", "0"
// and an empty element all count as true.
void PenvoraConfigTest::checkUserText_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("checkUser");
    QTest::newRow("FALSE in capitals with blanks") << "  FALSE \n" << false;
    QTest::newRow("false") << "false" << false;
    QTest::newRow("no") << "no" << true;
    QTest::newRow("0") << "0" << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("true") << "true" << true;
    // clang-format on
}

void PenvoraConfigTest::checkUserText()
{
    QFETCH(QString, text);
    QFETCH(bool, checkUser);
    writeConfig(QString::fromUtf8(kValid).arg(text));
    PenvoraConfig config;
    QCOMPARE(loadError(config), QString());
    QCOMPARE(config.checkUser(), checkUser);
    QCOMPARE(config.url(), QStringLiteral("https://updates.example/version.xml"));
    QCOMPARE(config.version().toString(), QStringLiteral("1.4.2"));
    QCOMPARE(config.downloadUrl(), QStringLiteral("https://updates.example/Penvora.msi"));
}

void PenvoraConfigTest::faults_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    const QString updater = QStringLiteral("<PenvoraUpdater><Url>u</Url><Version>1</Version>"
                                           "<DownloadUrl>d</DownloadUrl></PenvoraUpdater>");
    const QString tray = QStringLiteral("<PenvoraTray><CheckUser>true</CheckUser></PenvoraTray>");
    QTest::newRow("only updater section") << "<c>" + updater + "</c>" << "Missing config for PenvoraTray";
    // Both sections are missing here; the tray is the one reported.
    QTest::newRow("no sections") << "<c/>" << "Missing config for PenvoraTray";
    QTest::newRow("only tray section") << "<c>" + tray + "</c>" << "Missing config for PenvoraUpdater";
    QTest::newRow("CheckUser missing")
        << "<c><PenvoraTray/>" + updater + "</c>" << "Missing element: CheckUser";
    QTest::newRow("CheckUser outside its section ignored")
        << "<c><CheckUser>false</CheckUser><PenvoraTray></PenvoraTray>" + updater + "</c>"
        << "Missing element: CheckUser";
    // Blanks trim to an empty string, which counts as missing for Url. An empty Version does not:
    // repeatedLoadKeepsEarlierValues() gets 0 from it.
    QTest::newRow("Url only white space")
        << "<c>" + tray + "<PenvoraUpdater><Url>  </Url><Version>1</Version><DownloadUrl>d</DownloadUrl>"
                          "</PenvoraUpdater></c>"
        << "Missing element: Url";
    QTest::newRow("Version missing")
        << "<c>" + tray + "<PenvoraUpdater><Url>u</Url><DownloadUrl>d</DownloadUrl></PenvoraUpdater></c>"
        << "Missing element: Version";
    QTest::newRow("DownloadUrl missing")
        << "<c>" + tray + "<PenvoraUpdater><Url>u</Url><Version>1</Version></PenvoraUpdater></c>"
        << "Missing element: DownloadUrl";
    // The values are complete by the time the parser meets the wrong closing tag, yet the load
    // must fail.
    QTest::newRow("malformed after updater section")
        << "<c>" + tray + updater + "<broken></c>"
        << "Xml stream error: Opening and ending tag mismatch.";
    // CheckUser is not reported as missing, though no text could be read from it; the stream error
    // comes through instead.
    QTest::newRow("child element inside CheckUser")
        << "<c><PenvoraTray><CheckUser><b/></CheckUser></PenvoraTray>" + updater + "</c>"
        << "Xml stream error: Expected character data.";
    // Two faults at once: DownloadUrl is missing and the tags do not match. The missing value is
    // named first; the stream error shows when the values are there, as in the malformed row
    // above.
    QTest::newRow("broken updater section reports missing value first")
        << "<c>" + tray + "<PenvoraUpdater><Url>u</Url><Version>1</Version><Oops></c>" << "Missing element: DownloadUrl";
    // clang-format on
}

void PenvoraConfigTest::faults()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    writeConfig(text);
    PenvoraConfig config;
    QCOMPARE(loadError(config), message);
}

// Url, Version and DownloadUrl are valid in this file, but after a failed first load their getters
// must throw as well.
void PenvoraConfigTest::failedFirstLoadLeavesGettersLocked()
{
    writeConfig(QStringLiteral("<c><PenvoraTray/><PenvoraUpdater><Url>u</Url><Version>1</Version>"
                               "<DownloadUrl>d</DownloadUrl></PenvoraUpdater></c>"));
    PenvoraConfig config;
    QCOMPARE(loadError(config), QStringLiteral("Missing element: CheckUser"));
    // Gives an empty string if the getter returns normally, so a getter that is not locked fails
    // the comparison.
    const auto getterError = [](const std::function<void()>& getter) {
        try {
            getter();
        } catch (const AppException& e) {
            return e.getMessage();
        }
        return QString();
    };
    const QString locked = QStringLiteral("Config wasn't loaded!");
    QCOMPARE(getterError([&] { config.checkUser(); }), locked);
    QCOMPARE(getterError([&] { config.version(); }), locked);
    QCOMPARE(getterError([&] { config.url(); }), locked);
    QCOMPARE(getterError([&] { config.downloadUrl(); }), locked);
}

void PenvoraConfigTest::missingFileNamesTheDirectory()
{
    PenvoraConfig config;
    // The directory is named with "/./" at its end. The expected path comes from
    // QDir::currentPath(), because _dir.path() may name the same directory through a symbolic
    // link.
    QCOMPARE(loadError(config),
             QStringLiteral("Unable to find Penvora config in: ") + QDir::currentPath() + QStringLiteral("/./"));
}

void PenvoraConfigTest::repeatedLoadKeepsEarlierValues()
{
    writeConfig(QString::fromUtf8(kValid).arg(QStringLiteral("false")));
    PenvoraConfig config;
    QCOMPARE(loadError(config), QString());
    // Nested anywhere, in any order; an empty Version is a single 0; an earlier Url still counts.
    writeConfig(
        QStringLiteral("<a><b><PenvoraUpdater><Version></Version><DownloadUrl>d2</DownloadUrl>"
                       "</PenvoraUpdater></b><PenvoraTray><x><CheckUser>yes</CheckUser></x></PenvoraTray></a>"));
    QCOMPARE(loadError(config), QString());
    QCOMPARE(config.checkUser(), true);
    QCOMPARE(config.version().toString(), QStringLiteral("0"));
    // The second file has no Url and loads all the same, because the object still holds the one
    // from the first load.
    QCOMPARE(config.url(), QStringLiteral("https://updates.example/version.xml"));
    QCOMPARE(config.downloadUrl(), QStringLiteral("d2"));
    QCOMPARE(PenvoraConfig::instance(), PenvoraConfig::instance());
}

void PenvoraConfigTest::brokenValueIsStoredAsRead_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("value"); // "url", "version", "downloadUrl" or "checkUser" after the failed load
    QTest::addColumn<QString>("stored");
    const QString tray = QStringLiteral("<PenvoraTray><CheckUser>false</CheckUser></PenvoraTray>");
    const QString stream = QStringLiteral("Xml stream error: Expected character data.");
    // Reading breaks off at the child element before any text, so the u after it is lost and the
    // empty value counts as missing. In the next row " part " comes first: it is trimmed and
    // stored, and the stream error is reported.
    QTest::newRow("Url with an element first")
        << "<c>" + tray + "<PenvoraUpdater><Url><b/>u</Url></PenvoraUpdater></c>" << "Missing element: Url" << "url" << "";
    QTest::newRow("Url with text before an element")
        << "<c>" + tray + "<PenvoraUpdater><Url> part <b/></Url></PenvoraUpdater></c>" << stream << "url" << "part";
    QTest::newRow("Version with text before an element")
        << "<c>" + tray + "<PenvoraUpdater><Version>3<b/></Version></PenvoraUpdater></c>" << stream << "version" << "3";
    QTest::newRow("DownloadUrl with an element first")
        << "<c>" + tray + "<PenvoraUpdater><DownloadUrl><b/></DownloadUrl></PenvoraUpdater></c>"
        << "Missing element: DownloadUrl" << "downloadUrl" << "";
    // An empty CheckUser is a valid true, so the stream error is reported here. The first load
    // stored false; reading true shows that the broken value replaced it.
    QTest::newRow("CheckUser with an element first")
        << "<c><PenvoraTray><CheckUser><b/>false</CheckUser></PenvoraTray></c>" << stream << "checkUser" << "true";
    // clang-format on
}

// A value that breaks off replaces the one of the earlier load with the text read up to the break.
void PenvoraConfigTest::brokenValueIsStoredAsRead()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    QFETCH(QString, value);
    QFETCH(QString, stored);
    writeConfig(QString::fromUtf8(kValid).arg(QStringLiteral("false")));
    PenvoraConfig config;
    QCOMPARE(loadError(config), QString());
    writeConfig(text);
    // The first load has unlocked the getters and this failed one does not lock them again, so the
    // stored value can be read below.
    QCOMPARE(loadError(config), message);
    // Keyed by the names of the value column, with results as text; QVariant turns the bool into
    // "true" or "false". A name without an entry would give an empty function, which throws when
    // called.
    const QMap<QString, std::function<QString()>> getters{
        {QStringLiteral("url"), [&] { return config.url(); }},
        {QStringLiteral("version"), [&] { return config.version().toString(); }},
        {QStringLiteral("downloadUrl"), [&] { return config.downloadUrl(); }},
        {QStringLiteral("checkUser"), [&] { return QVariant(config.checkUser()).toString(); }},
    };
    QCOMPARE(getters.value(value)(), stored);
}

void PenvoraConfigTest::errorsCarryNoGeneralMessage()
{
    PenvoraConfig config;
    try {
        config.loadConfig();
        QFAIL("no file, yet loaded");
    } catch (const AppException& e) {
        QVERIFY(!e.generalMessageExists());
    }
}

QTEST_GUILESS_MAIN(PenvoraConfigTest)
#include "tst_penvoraconfig.moc"
