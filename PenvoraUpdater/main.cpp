/*
 * Starts the updater: it reads the mode and language options, prepares Qt for a run with or
 * without a window, loads the translations and runs one front-end in the event loop, whose exit
 * code becomes the program's. Options are parsed twice, since the need for a display must be known
 * before QApplication exists, while the full check needs that object. Without a mode option the
 * program prints its help and ends with ExitedWithoutMessage.
 */
#include "PenvoraUpdater/consoleupdater.h"
#include "PenvoraUpdater/guiupdater.h"
#include "PenvoraUpdater/platform/displayplatform.h"
#include "PenvoraUpdater/updatertheme.h"
#include "core/logger.h"
#include "ui/qttranslation.h"
#include "ui/startcheck.h"
#include "updater/updaterresult.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDebug>
#include <QDir>
#include <QPalette>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTranslator>

namespace {

// Shared by the early parse, the main parse and the help, so that all three know the same options.
void addModeOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QStringLiteral("Penvora Updater"));
    parser.addVersionOption();
    parser.addHelpOption();
    parser.addOption(
        {{QStringLiteral("s"), QStringLiteral("silent")},
         QCoreApplication::translate("main", "Run console version of updater without displaying errors.")});
    parser.addOption({{QStringLiteral("c"), QStringLiteral("console")},
                      QCoreApplication::translate("main", "Run console version of updater.")});
    parser.addOption({{QStringLiteral("g"), QStringLiteral("gui")},
                      QCoreApplication::translate("main", "Run updater with graphic interface.")});
    parser.addOption({QStringLiteral("l"), QCoreApplication::translate("main", "Set <language> of application.[en,sk]"),
                      QCoreApplication::translate("main", "language")});
}

// Only the window front-end needs a display; it runs when "g" is given and no console mode wins.
bool showsWindow(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    addModeOptions(parser);
    // parse only returns false on an unknown option, which counts as no window here; process in
    // main reports it later.
    return parser.parse(arguments) && parser.isSet(QStringLiteral("g")) && !parser.isSet(QStringLiteral("s"))
           && !parser.isSet(QStringLiteral("c"));
}

// The language becomes part of a file name, so it must be a plain language tag.
bool isLanguageTag(const QString& language)
{
    // "sk" and "en-US" match; "../sk" fails at its first dot, and an empty value fails because a
    // letter is required.
    static const QRegularExpression tag(QStringLiteral("^[A-Za-z]+(-[A-Za-z0-9]+)?$"));
    return tag.match(language).hasMatch();
}

bool installTranslation(QTranslator& translator, const char* baseName, const QString& language)
{
    const QString fileName = QStringLiteral("./") + QLatin1String(baseName) + language;
    // The tag is tested first, so no file is looked for under a name that fails the test. Base
    // name "Penvora_" and language "sk" give "./Penvora_sk", for which load also tries the suffix
    // ".qm".
    if (!isLanguageTag(language) || !translator.load(fileName)) {
        qWarning() << "./" << baseName << language << ".qm was not found";
        return false;
    }
    if (!QCoreApplication::installTranslator(&translator)) {
        qWarning() << "Translator installation failed";
        return false;
    }
    return true;
}

int run(Updater& updater)
{
    updater.start();
    const int code = QCoreApplication::exec();
    qInfo().noquote() << QStringLiteral("Application exiting with exitcode: %1").arg(code);
    return code;
}

}

int main(int argc, char* argv[])
{
    Logger::registerHandler(QStringLiteral("PenvoraUpdaterLog.txt"));
    const bool window = showsWindow(argc, argv);
    // QApplication ends the process itself when it finds no usable display, so a window run is
    // tested before it is made.
    if (window && !canOpenWindows(QStringLiteral("PenvoraUpdater")))
        return EndedWithError;
    // Must come before QApplication, which reads the chosen platform while it is constructed.
    platform::prepareDisplay(window);
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(
        QStringLiteral("%1 (%2)").arg(QStringLiteral("2.6.1"), QStringLiteral(PENVORA_UPDATER_REVISION)));
    QPalette palette = QApplication::palette();
    palette.setBrush(QPalette::Base, Qt::white);
    QApplication::setPalette(palette);
    installUpdaterTheme();

    qInfo().noquote() << QStringLiteral("Starting app: ") + QApplication::applicationName() + QLatin1Char(' ')
                             + QApplication::applicationVersion();
    qInfo().noquote() << QStringLiteral("Qt build version: ") + QStringLiteral(QT_VERSION_STR);
    qInfo().noquote() << QStringLiteral("Qt runtime version: ") + QLatin1String(qVersion());
    qInfo().noquote() << QStringLiteral("OS type: ") + QSysInfo::prettyProductName();
    const QStringList arguments = QApplication::arguments().mid(1);
    if (!arguments.isEmpty())
        qInfo() << "with arguments:" << arguments;

    QCommandLineParser parser;
    addModeOptions(parser);
    parser.process(app);

    // The translation files are opened by relative path, so this comes before they are loaded.
    QDir::setCurrent(QApplication::applicationDirPath());
    QString language = QStringLiteral("en");
    if (parser.isSet(QStringLiteral("l")))
        language = parser.value(QStringLiteral("l"));
    app.setProperty("lang", language);

    QTranslator updaterTranslator;
    if (!installTranslation(updaterTranslator, "PenvoraUpdater_", language))
        return EndedWithError;
    qInfo() << "Installation of PenvoraUpdater language pack succeded";
    QTranslator libraryTranslator;
    if (!installTranslation(libraryTranslator, "Penvora_", language))
        return EndedWithError;
    qInfo() << "Installation of Penvora language pack succeded";
    installQtTranslation(language);

    // Silent wins over console, and both win over "g": with "-g -s" the silent console runs.
    // showsWindow applies the same order and must change together with this.
    if (parser.isSet(QStringLiteral("s")) || parser.isSet(QStringLiteral("c"))) {
        ConsoleUpdater updater;
        updater.setSilent(parser.isSet(QStringLiteral("s")));
        return run(updater);
    }
    if (parser.isSet(QStringLiteral("g"))) {
        GuiUpdater updater;
        return run(updater);
    }
    // Made after the translations, so that the help speaks the chosen language.
    QCommandLineParser help;
    addModeOptions(help);
    // showHelp ends the process with this code and does not return.
    help.showHelp(ExitedWithoutMessage);
}
