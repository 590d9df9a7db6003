/*
 * Swaps Qt's message handler for one that appends warning, critical and fatal texts to a static
 * list under a static mutex, and puts the previous handler back on destruction. All instances
 * share that list, and constructing one empties it, so nested captures lose earlier lines.
 */
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

// Collects the warning lines written while it lives (debug lines are left out).
class MessageCapture
{
public:
    MessageCapture()
    {
        // Cleared before the handler is installed, so no line captured for this instance is lost.
        clear();
        _previous = qInstallMessageHandler(&MessageCapture::handler);
    }
    ~MessageCapture() { qInstallMessageHandler(_previous); }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    QStringList warnings() const
    {
        QMutexLocker lock(&mutex());
        return lines();
    }
    void clear()
    {
        QMutexLocker lock(&mutex());
        lines().clear();
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type == QtDebugMsg || type == QtInfoMsg)
            return;
        QMutexLocker lock(&mutex());
        lines().append(message);
    }
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList& lines()
    {
        static QStringList l;
        return l;
    }

    QtMessageHandler _previous = nullptr;
};
