/*
 * Lets tray tests control time and the updater program. ManualTimers queues the calls it is given
 * and runs them only when the test asks, oldest first. The updater stub and its reader share
 * updater-calls.txt in the given folder, and the autostart helpers read the user's desktop entry.
 */
#include "tests/tray/traytestsupport.h"

#include <QFile>
#include <QStandardPaths>

namespace traytest {

std::function<void(int, std::function<void()>)> ManualTimers::starter()
{
    // The returned function holds a pointer to this object, which must outlive every user of it.
    return [this](int msec, std::function<void()> call) { _pending.append({msec, std::move(call)}); };
}

QList<int> ManualTimers::pending() const
{
    QList<int> durations;
    for (const auto& timer : _pending)
        durations << timer.first;
    return durations;
}

bool ManualTimers::fireNext()
{
    if (_pending.isEmpty())
        return false;
    // Taken off the list before it runs, so a call that starts a new timer appends to a list that
    // no longer holds the fired one.
    const std::function<void()> call = _pending.takeFirst().second;
    call();
    return true;
}

bool writeUpdaterStub(const QString& folder)
{
    QFile stub(folder + QStringLiteral("/PenvoraUpdater"));
    if (!stub.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The call is recorded before the sleep, so a test can see it while the stub still runs. The
    // order is sleep, crash, exit code: with both updater-crash and updater-exit present, the
    // crash wins.
    stub.write("#!/bin/sh\n"
               "cd \"$(dirname \"$0\")\"\n"
               "echo \"$*\" >> updater-calls.txt\n"
               "[ -f updater-sleep ] && sleep \"$(cat updater-sleep)\"\n"
               "[ -f updater-crash ] && kill -9 $$\n"
               "[ -f updater-exit ] && exit \"$(cat updater-exit)\"\n"
               "exit 3\n");
    stub.close();
    return stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QStringList updaterCalls(const QString& folder)
{
    QFile file(folder + QStringLiteral("/updater-calls.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // One line per call, arguments joined by spaces. A call without arguments writes an empty
    // line, which is dropped here and so is not counted.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString autostartEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/autostart/tarnwick-penvora.desktop");
}

QStringList autostartEntry()
{
    QFile file(autostartEntryPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}
