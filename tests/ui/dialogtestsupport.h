#pragma once

#include <QApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QSize>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>

namespace dialogtest {

// Runs `act` once `ready` holds, checking every 10 ms from the GUI thread's event loop, so it also
// runs inside the nested loop of a modal dialog, as a user's input would.
inline void whenReady(std::function<bool()> ready, std::function<void()> act)
{
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, ready, act] {
        if (!ready())
            return;
        timer->stop();
        timer->deleteLater();
        act();
    });
    timer->start(10);
}

template <typename T>
T* openModal()
{
    return qobject_cast<T*>(QApplication::activeModalWidget());
}

// A window that answers its size hint with a fixed size, as the windows that parent dialogs do.
class ParentWindow : public QWidget
{
public:
    explicit ParentWindow(QSize hint = QSize(800, 450)) : hint(hint) { }
    QSize hint;
    QSize sizeHint() const override { return hint; }
};

// Runs a call on a thread of the global pool and tells when it has returned.
class PoolCall
{
public:
    explicit PoolCall(std::function<void()> call)
    {
        QThreadPool::globalInstance()->start([this, call] {
            call();
            _finished.store(true);
        });
    }
    ~PoolCall() { QThreadPool::globalInstance()->waitForDone(); }
    PoolCall(const PoolCall&) = delete;
    PoolCall& operator=(const PoolCall&) = delete;
    bool finished() const { return _finished.load(); }

private:
    std::atomic<bool> _finished{false};
};

// Collects every line logged while it lives, info lines included.
class LogLines
{
public:
    LogLines()
    {
        QMutexLocker lock(&mutex());
        lines().clear();
        _previous = qInstallMessageHandler(&LogLines::handler);
    }
    ~LogLines() { qInstallMessageHandler(_previous); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    QStringList all() const
    {
        QMutexLocker lock(&mutex());
        // A list of its own: a shared one is detached by the next line that another thread logs,
        // which reads the buffer without the lock.
        QStringList copy;
        copy.reserve(lines().size());
        for (const QString& line : std::as_const(lines()))
            copy.append(line);
        return copy;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message)
    {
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

}
