#pragma once

#include "PenvoraTray/diagnosticmenu.h"
#include "PenvoraTray/servercommunicator.h"
#include "PenvoraTray/startupaction.h"
#include "ui/msgbox.h"
#include "updater/updaterlib.h"

#include <QAction>
#include <QDate>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>

// The clock, timers and durations of the update schedule. The defaults are the shipped ones; tests
// put in their own clock and timers.
struct UpdateSchedule
{
    int delayCheck = 900000;
    int loopCheck = 21600000;
    int retryDelay = 30000;
    // Null: the local calendar.
    std::function<QDate()> today;
    // Null: single-shot timers of the tray.
    std::function<void(int msec, std::function<void()> call)> startTimer;
};

// The tray icon with its context menu; owns the WebSocket server, the update schedule, the autostart
// entry and the diagnostics menu.
class PenvoraTray : public QSystemTrayIcon
{
    Q_OBJECT

public:
    PenvoraTray(QWidget* parent, const QString& language, const UpdateSchedule& schedule = UpdateSchedule());
    ~PenvoraTray() override;

    bool isNewMonth();
    bool isFirstRun();
    void remakeFile(const QString& path);

    QDate lastCheckDate() const;
    int errors() const;

Q_SIGNALS:
    void checkNewDay();

public Q_SLOTS:
    void registerToSystemTrayWhenAvailable();
    void startWebSocketServer();
    void checkNewVersionGui();
    void checkNewVersionSilently();
    void onCheckNewDay();
    void updaterFinished(int exitCode);
    void updaterGuiFinished(int exitCode);
    void showAbout();
    void onActivated();
    void aboutDialogCleanup(int result);

private Q_SLOTS:
    void updaterNotStarted(QProcess::ProcessError error);

private:
    QDate today() const;
    void startTimer(int msec, std::function<void()> call);
    QString stampPath(const QString& name);

    QAction aboutAction;
    QAction quitAction;
    QAction checkVersionAction;
    StartupAction startupAction;
    QMenu menu;
    DiagnosticMenu diagnosticMenu;
    QMenu settingsMenu;
    QString language;
    QProcess updaterProcess;
    UpdaterLib updaterLib;
    QDate lastCheck;
    const int delayCheck;
    const int loopCheck;
    const int retryDelay;
    int errorCount;
    const int maxErrors;
    ServerCommunicator serverCommunicator;
    QList<quint16> webSocketPorts;
    QString updateStampName;
    QString firstRunStampName;
    // The box deletes itself once closed; the guard sees that.
    QPointer<MsgBox> aboutDialog;
    UpdateSchedule schedule;
};
