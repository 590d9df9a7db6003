/*
 * Runs the tray program: it opens the log, makes the application object, loads the translations,
 * refuses a second instance, then builds the tray object and stays in the event loop until a quit.
 * The order matters: the current directory is set before the catalogues are loaded by relative
 * path, and the instance guard is taken only after them, because a refusal shows a translated
 * message box. Start failures return 1; otherwise the event loop's code is returned.
 */
#include "PenvoraTray/traymain.h"
#include "PenvoraTray/nativemessagingsockethandler.h"
#include "PenvoraTray/platform/descriptorlimit.h"
#include "PenvoraTray/platform/quitrequest.h"
#include "PenvoraTray/processinfo.h"
#include "PenvoraTray/qtrayapp.h"
#include "PenvoraTray/singleinstanceguard.h"
#include "core/logger.h"
#include "ui/msgbox.h"
#include "ui/qttranslation.h"
#include "ui/startcheck.h"

#include <QCommandLineParser>
#include <QDebug>
#include <QDir>
#include <QLocale>
#include <QPointer>
#include <QSysInfo>
#include <QTranslator>

#include <memory>

// Slovak gives "sk" and any other system language "en", so a German system gets the English
// catalogues.
QString checkSystemLanguage()
{
    qInfo() << "Checking system language";
    return QLocale::system().language() == QLocale::Slovak ? QStringLiteral("sk") : QStringLiteral("en");
}

namespace {

bool loadTranslation(QTranslator& translator, const QString& fileName)
{
    if (translator.load(fileName))
        return true;
    qInfo() << "Could not find language package.";
    return false;
}

// Runs an event loop of its own, since the tray's loop never starts in this case; closing the box
// ends it.
int refuseSecondInstance()
{
    qInfo() << "PenvoraTray is already running";
    const QPointer<MsgBox> box =
        MsgBox::aboutDialog(nullptr, QStringLiteral("Tarnwick Penvora"),
                            QObject::tr("Tarnwick Penvora is already running on this computer"));
    if (!box)
        return 1;
    box->show();
    QApplication::setQuitOnLastWindowClosed(true);
    QApplication::exec();
    // The QPointer is null if the box was deleted while the loop ran, which prevents a second
    // delete.
    if (box) {
        box->removeFromInstances();
        delete box;
    }
    return 1;
}

}

int runTray(int argc, char** argv, const UpdateSchedule& schedule)
{
    Logger::registerHandler(QStringLiteral("PenvoraTrayLog.txt"));
    platform::raiseDescriptorLimit();
    SingleInstanceGuard guard(QStringLiteral("PenvoraTray_") + trayUserInfo.uid());
    if (!canOpenWindows(QStringLiteral("PenvoraTray")))
        return 1;
    QTrayApp app(argc, argv);
    QCoreApplication::setApplicationVersion(
        QStringLiteral("%1 (%2)").arg(QStringLiteral("2.6.1"), QStringLiteral(PENVORA_REVISION)));

    qInfo().noquote() << QStringLiteral("Starting app: ") + QCoreApplication::applicationName() + QLatin1Char(' ')
                             + QCoreApplication::applicationVersion();
    qInfo().noquote() << QStringLiteral("Qt build version: ") + QStringLiteral(QT_VERSION_STR);
    qInfo().noquote() << QStringLiteral("Qt runtime version: ") + QString::fromLatin1(qVersion());
    qInfo().noquote() << QStringLiteral("OS type: ") + QSysInfo::prettyProductName();
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1)
        qInfo().noquote() << "with arguments:" << arguments.mid(1);

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    // Help, version and an unknown option end the process here, before the instance guard is
    // taken, so they work beside a running tray.
    parser.process(app);

    QDir::setCurrent(QCoreApplication::applicationDirPath());

    const QString language = checkSystemLanguage();
    qInfo().noquote() << QStringLiteral("System language was found: ") + language;
    // The tray's own texts and the library's, through which the update engine and the dialogs speak.
    QTranslator translator;
    // installTranslator keeps a pointer, so both translators must outlive the event loop.
    QTranslator libraryTranslator;
    if (!loadTranslation(translator, QStringLiteral("./PenvoraTray_") + language)
        || !loadTranslation(libraryTranslator, QStringLiteral("./Penvora_") + language))
        return 1;
    // Installed last, the tray's catalogue is searched first: its text wins where both have a key ("AppName").
    if (!QCoreApplication::installTranslator(&libraryTranslator) || !QCoreApplication::installTranslator(&translator)) {
        qInfo() << "Launguage package is corrupted.";
        return 1;
    }
    installQtTranslation(language);

    if (!guard.tryAcquire())
        return refuseSecondInstance();

    auto tray = std::make_unique<PenvoraTray>(nullptr, language, schedule);
    // A missing system tray is only reported; the run goes on and registers the tray below either
    // way.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        qInfo() << "Could not detect any system tray";
        reportNoSystemTray(QStringLiteral("PenvoraTray"));
    }
    tray->registerToSystemTrayWhenAvailable();
    tray->startWebSocketServer();
    app.setProperty("lang", language);
    // Closing the last window must not end a program that lives in the tray.
    QApplication::setQuitOnLastWindowClosed(false);
    platform::quitOnTerminationRequest();
    const int code = QApplication::exec();
    qInfo().noquote() << QStringLiteral("Penvora Tray is exiting with exit code:") << code;
    // The handlers are ended while the tray object still exists; reset then destroys it before the
    // translators and the application go.
    NativeMessagingSocketHandler::endAll();
    tray.reset();
    return code;
}
