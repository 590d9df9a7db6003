#pragma once

#include "PenvoraTray/penvoratray.h"

#include <QDate>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

namespace traytest {

// Timers of the update schedule that the test fires by hand, so the durations asked for can be read.
class ManualTimers
{
public:
    std::function<void(int, std::function<void()>)> starter();
    QList<int> pending() const;
    // Fires the oldest pending timer; false when there is none.
    bool fireNext();

private:
    QList<QPair<int, std::function<void()>>> _pending;
};

// A stand-in updater program "PenvoraUpdater" in folder: appends its arguments to
// folder/updater-calls.txt, then ends with the code in folder/updater-exit (3 when missing), after
// sleeping the seconds in folder/updater-sleep, or kills itself when folder/updater-crash exists.
bool writeUpdaterStub(const QString& folder);
QStringList updaterCalls(const QString& folder);

// The autostart entry of the user, as lines; empty when there is none.
QString autostartEntryPath();
QStringList autostartEntry();

}
