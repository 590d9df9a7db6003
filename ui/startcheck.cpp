/*
 * Puts start-up trouble with the desktop into one plain line on standard error, which works before
 * an application object exists; the missing display alone also turns into a false result.
 */
#include "ui/startcheck.h"

#include "ui/platform/desktop.h"

#include <QDebug>

#include <cstdio>

namespace {

void tellUser(const QString& line)
{
    // The temporary byte array lives until the call ends, so the pointer stays valid.
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

}

bool canOpenWindows(const QString& program)
{
    const QString reason = platform::displayUnavailableReason();
    if (reason.isEmpty())
        return true;
    const QString line = program + QStringLiteral(" needs a display: ") + reason;
    qWarning().noquote() << line;
    tellUser(line);
    return false;
}

void reportNoSystemTray(const QString& program)
{
    tellUser(program
             + QStringLiteral(": Could not detect any system tray; the icon appears once the desktop offers one"));
}
