/*
 * Puts the tray icon and its menu on screen and drives an update schedule in which each step
 * starts the next. The checkNewDay signal leads to onCheckNewDay, which sets one timer: for
 * another look at the calendar or for a silent check. That check's exit code reaches
 * updaterFinished, which records the day and emits checkNewDay again, or sets a retry timer
 * instead. The visible updater is a separate process whose exit code does not steer the schedule.
 * Both kinds of check share lastCheck, while two stamp files remember across restarts the first
 * run and the month of the last error prompt.
 */
#include "PenvoraTray/penvoratray.h"
#include "core/appexception.h"
#include "core/penvoraconfig.h"
#include "core/penvoradir.h"
#include "core/version.h"
#include "ui/msgbox.h"
#include "updater/updaterresult.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>

PenvoraTray::PenvoraTray(QWidget* parent, const QString& language, const UpdateSchedule& schedule)
    : QSystemTrayIcon(parent), aboutAction(QObject::tr("&About"), this), quitAction(QObject::tr("&Quit"), this),
      checkVersionAction(QObject::tr("&CheckVersion"), this), startupAction(this), diagnosticMenu(&menu),
      settingsMenu(QObject::tr("SettingsMenu"), &menu), language(language), delayCheck(schedule.delayCheck),
      loopCheck(schedule.loopCheck), retryDelay(schedule.retryDelay), errorCount(0), maxErrors(2),
      webSocketPorts(defaultWebSocketPorts()), updateStampName(QStringLiteral("update.stamp")),
      firstRunStampName(QStringLiteral("firstrun.stamp")), aboutDialog(nullptr), schedule(schedule)
{
    qInfo() << "PenvoraTray class is being constructed";
    // The updater is started as "./PenvoraUpdater", so the working directory must be the program's
    // own folder, wherever the tray was launched from.
    QDir::setCurrent(QCoreApplication::applicationDirPath());

    connect(&menu, SIGNAL(aboutToShow()), this, SLOT(onActivated()));
    connect(&aboutAction, SIGNAL(triggered(bool)), this, SLOT(showAbout()));
    connect(&quitAction, SIGNAL(triggered(bool)), qApp, SLOT(quit()));
    connect(&checkVersionAction, SIGNAL(triggered(bool)), this, SLOT(checkNewVersionGui()));
    // Queued, because the signal is emitted inside the constructor and at the end of
    // updaterFinished: the slot then runs from the event loop, on a finished object and without
    // nesting.
    connect(this, SIGNAL(checkNewDay()), this, SLOT(onCheckNewDay()), Qt::QueuedConnection);
    connect(&updaterLib, SIGNAL(updaterResult(int)), this, SLOT(updaterFinished(int)), Qt::QueuedConnection);
    connect(&updaterProcess, SIGNAL(finished(int)), this, SLOT(updaterGuiFinished(int)), Qt::QueuedConnection);
    connect(&updaterProcess, &QProcess::errorOccurred, this, &PenvoraTray::updaterNotStarted);

    settingsMenu.addAction(&startupAction);
    menu.addAction(&aboutAction);
    menu.addSeparator();
    menu.addAction(&checkVersionAction);
    menu.addMenu(&diagnosticMenu);
    menu.addMenu(&settingsMenu);
    menu.addSeparator();
    menu.addAction(&quitAction);

    updaterProcess.setProgram(QStringLiteral("./PenvoraUpdater"));
    // The language is joined to its switch: "en" gives the single argument "-len".
    updaterProcess.setArguments({QStringLiteral("-l") + language, QStringLiteral("-g")});

    setContextMenu(&menu);
    setIcon(QIcon(QStringLiteral(":/Images/icon")));
    setToolTip(QObject::tr("Penvora"));

    Q_EMIT checkNewDay();
    // isFirstRun leaves its stamp behind as it answers, so with the stamp in place a later start
    // does not override what the user has chosen since.
    if (isFirstRun())
        startupAction.setState(true);
}

PenvoraTray::~PenvoraTray()
{
    MsgBox::setToTerminate(true);
    aboutDialogCleanup(0);
}

QDate PenvoraTray::today() const
{
    return schedule.today ? schedule.today() : QDate::currentDate();
}

void PenvoraTray::startTimer(int msec, std::function<void()> call)
{
    // The default timer is bound to the tray and dies with it. A replacement receives only the
    // call, which captures this, so it must not run the call after the tray is gone.
    if (schedule.startTimer)
        schedule.startTimer(msec, std::move(call));
    else
        QTimer::singleShot(msec, this, std::move(call));
}

QDate PenvoraTray::lastCheckDate() const
{
    return lastCheck;
}

int PenvoraTray::errors() const
{
    return errorCount;
}

void PenvoraTray::registerToSystemTrayWhenAvailable()
{
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        show();
        return;
    }
    // Asks again every 10 seconds until there is a tray to show the icon in.
    QTimer::singleShot(10000, this, &PenvoraTray::registerToSystemTrayWhenAvailable);
}

void PenvoraTray::startWebSocketServer()
{
    serverCommunicator.listenOnFirstFreePort(webSocketPorts);
}

void PenvoraTray::onCheckNewDay()
{
    qInfo() << "Entering check new day";
    // With the default durations, a check done at 10:00 is followed by looks at 16:00, 22:00 and
    // 04:00; the last one sees a new date and the silent check runs at 04:15. Only equality
    // counts, so a clock set back also makes a new day.
    if (lastCheck.isValid() && lastCheck == today()) {
        qInfo() << "Setting up loop check timer up to ->" << loopCheck;
        startTimer(loopCheck, [this] { onCheckNewDay(); });
    } else {
        qInfo() << "Setting up delay version check up to ->" << delayCheck;
        startTimer(delayCheck, [this] { checkNewVersionSilently(); });
    }
}

void PenvoraTray::checkNewVersionSilently()
{
    qInfo() << "Starting UpdaterLib";
    updaterLib.start();
}

void PenvoraTray::updaterFinished(int exitCode)
{
    switch (exitCode) {
    case ExitedWithoutMessage:
        qInfo() << "PenvoraUpdater exited correctly without message for PenvoraTray";
        errorCount = 0;
        break;
    case EndedWithError:
        ++errorCount;
        qInfo() << "Updater error count:" << errorCount;
        // With maxErrors at 2, the first failure is retried after retryDelay and the second is
        // not. Unless a new month resets it, the count stays, so a failure on the next day makes 3
        // and gets no retry.
        if (errorCount < maxErrors) {
            startTimer(retryDelay, [this] { checkNewVersionSilently(); });
            // Leaves before the day is recorded and checkNewDay is emitted: the retry timer
            // carries the schedule on, and falling through would start a second chain beside it.
            return;
        }
        if (isNewMonth()) {
            errorCount = 0;
            checkNewVersionGui();
        }
        break;
    case FoundNewVersion:
        qInfo() << "PenvoraUpdater found new version of Penvora";
        checkNewVersionGui();
        errorCount = 0;
        break;
    case HasActualVersion:
        qInfo() << "PenvoraUpdater thinks Penvora has actual version";
        errorCount = 0;
        break;
    case ExitTray:
        qInfo() << "PenvoraUpdater returned code to exit PenvoraTray";
        QCoreApplication::exit(0);
        break;
    default:
        qInfo().noquote() << QStringLiteral("PenvoraUpdater exited with unknown code: ") + QString::number(exitCode);
        break;
    }
    // Reached after a final failure too, so the next silent check waits for another date.
    lastCheck = today();
    Q_EMIT checkNewDay();
}

void PenvoraTray::checkNewVersionGui()
{
    // A request while the updater is still running starts no second one, but the day is recorded
    // either way. A silent check whose delay is already running is not cancelled.
    if (updaterProcess.state() == QProcess::NotRunning) {
        qInfo() << "Starting PenvoraUpdater in GUI mode";
        updaterProcess.start(QIODevice::ReadWrite);
    }
    lastCheck = today();
}

// A crash is no exit code of the updater, whatever number it leaves behind.
void PenvoraTray::updaterGuiFinished(int exitCode)
{
    if (updaterProcess.exitStatus() != QProcess::NormalExit) {
        qWarning() << "PenvoraUpdater crashed";
        return;
    }
    // Apart from ExitTray the codes are only logged; errorCount and the timers stay as they are.
    switch (exitCode) {
    case ExitedWithoutMessage:
        qInfo() << "PenvoraUpdater exited correctly without message for PenvoraTray";
        break;
    case EndedWithError:
        qInfo() << "PenvoraUpdater ended with Error";
        break;
    case FoundNewVersion:
        qInfo() << "PenvoraUpdater found new version of Penvora";
        break;
    case HasActualVersion:
        qInfo() << "PenvoraUpdater thinks Penvora has actual version";
        break;
    case ExitTray:
        qInfo() << "PenvoraUpdater returned code to exit PenvoraTray";
        QCoreApplication::exit(0);
        break;
    default:
        qInfo().noquote() << QStringLiteral("PenvoraUpdater exited with unknown code: ") + QString::number(exitCode);
        break;
    }
}

void PenvoraTray::updaterNotStarted(QProcess::ProcessError error)
{
    // A program that failed to start emits no finished signal, so this is the only report of it; a
    // crash is logged by updaterGuiFinished.
    if (error == QProcess::FailedToStart)
        qWarning().noquote() << QStringLiteral("Unable to start PenvoraUpdater: ") + updaterProcess.errorString();
}

QString PenvoraTray::stampPath(const QString& name)
{
    const QString runtime = PenvoraDir::runtime();
    QDir dir(runtime);
    if (!dir.exists() && !dir.mkpath(QStringLiteral(".")))
        qWarning().noquote() << QStringLiteral("Couldn't make penvora dir in ") + runtime;
    return QFileInfo(dir.path() + QLatin1Char('/') + name).absoluteFilePath();
}

// Only the month number counts: a stamp from the same month of an earlier year still holds.
bool PenvoraTray::isNewMonth()
{
    const QString path = stampPath(updateStampName);
    const QFileInfo stamp(path);
    if (stamp.exists()) {
        // Where the file system keeps no birth time, the stamp's last remake is its modification.
        QDateTime born = stamp.birthTime();
        if (!born.isValid())
            born = stamp.lastModified();
        // Both sides are local dates by default: a stamp born on 31 May at 23:30 UTC belongs to
        // June in a zone two hours ahead.
        if (born.toLocalTime().date().month() == today().month())
            return false;
    }
    // A true answer renews the stamp, so asking again in the same month gives false. Call this
    // only when the answer will be acted on.
    remakeFile(path);
    return true;
}

bool PenvoraTray::isFirstRun()
{
    const QString path = stampPath(firstRunStampName);
    if (QFile::exists(path))
        return false;
    qInfo() << "Penvora Tray is running for the first time";
    remakeFile(path);
    return true;
}

void PenvoraTray::remakeFile(const QString& path)
{
    qInfo().noquote() << QStringLiteral("Overriding file: ") + path;
    // Removed rather than truncated: an existing file opened for writing would keep its birth
    // time, which isNewMonth reads.
    QFile::remove(path);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.close();
        qInfo() << "Override is successful";
    }
}

void PenvoraTray::showAbout()
{
    if (aboutDialog) {
        aboutDialog->show();
        aboutDialog->bringToFront();
        return;
    }
    try {
        PenvoraConfig* config = PenvoraConfig::instance();
        config->loadConfig();
        const QString text = QObject::tr("AppVersion").arg(config->version().toString(3));
        aboutDialog = MsgBox::aboutDialog(nullptr, QObject::tr("AppName"), text);
    } catch (const AppException& e) {
        qWarning().noquote() << e.getMessage();
        return;
    }
    if (!aboutDialog)
        return;
    // Queued, because the cleanup deletes the box and must not do so while the box is still
    // emitting its own signal.
    connect(aboutDialog, SIGNAL(finished(int)), this, SLOT(aboutDialogCleanup(int)), Qt::QueuedConnection);
    aboutDialog->show();
    aboutDialog->bringToFront();
}

void PenvoraTray::onActivated()
{
    qInfo() << "Penvora Tray was activated";
    startupAction.update();
}

void PenvoraTray::aboutDialogCleanup(int)
{
    if (!aboutDialog)
        return;
    // The box may have deleted itself already, which the guard above catches; otherwise it leaves
    // the instances while it is still a whole object.
    aboutDialog->removeFromInstances();
    delete aboutDialog.data();
    aboutDialog = nullptr;
}
