/*
 * Gives tests a log file of their own and reads it back. The constructor moves the data folder,
 * fixes the file path, registers the handler and creates the file; the destructor only unregisters
 * the handler. Readers open the file anew on each call, and the calls build on each other:
 * callLog() filters messages(), which cuts up lines().
 */
#include "tests/support/logcapture.h"
#include "core/logger.h"
#include "core/penvoradir.h"

#include <QDir>
#include <QFile>

namespace testsupport {

LogCapture::LogCapture(const QString& fileName)
{
    // Set before PenvoraDir::runtime() is asked, so that the log path built from it falls inside
    // the temporary folder.
    qputenv("XDG_DATA_HOME", (_home.path() + QStringLiteral("/share")).toUtf8());
    const QString logDir = PenvoraDir::runtime() + QStringLiteral("Logs/");
    QDir().mkpath(logDir);
    _logFile = logDir + fileName;
    Logger::registerHandler(fileName);
    setEnabled(true);
}

LogCapture::~LogCapture()
{
    Logger::unregisterHandler();
}

void LogCapture::setEnabled(bool enabled)
{
    if (enabled) {
        QFile file(_logFile);
        file.open(QIODevice::WriteOnly | QIODevice::Append);
    } else {
        QFile::remove(_logFile);
    }
}

void LogCapture::clear()
{
    // Opening a missing file for writing would create it, which is what setEnabled(true) does, so
    // clear() leaves a missing file missing.
    if (QFile::exists(_logFile)) {
        QFile file(_logFile);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
}

QStringList LogCapture::lines() const
{
    QFile file(_logFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList all = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!all.isEmpty() && all.last().isEmpty())
        all.removeLast();
    return all;
}

// A line is "time - pid - thread - type - message - at function in file line n".
QStringList LogCapture::messages() const
{
    const QString separator = QStringLiteral(" - ");
    QStringList result;
    for (const QString& line : lines()) {
        qsizetype start = 0;
        for (int field = 0; field < 4 && start >= 0; ++field) {
            start = line.indexOf(separator, start);
            if (start >= 0)
                start += separator.size();
        }
        // The last " - at " ends the message, so one inside the message text is kept. A line with
        // fewer than four separators, or without that tail (end is -1), is skipped.
        const qsizetype end = line.lastIndexOf(QStringLiteral(" - at "));
        if (start >= 0 && end >= start)
            result << line.mid(start, end - start);
    }
    return result;
}

QStringList LogCapture::callLog() const
{
    const QString prefix = QStringLiteral("PKCS#11 -  ");
    QStringList result;
    for (const QString& message : messages()) {
        if (message.startsWith(prefix))
            result << message.mid(prefix.size());
    }
    return result;
}

}
