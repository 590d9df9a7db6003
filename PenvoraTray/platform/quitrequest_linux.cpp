/*
 * Turns SIGTERM, SIGINT and SIGHUP into an orderly quit of the Qt application. The signal handler
 * writes one byte into a socket pair; a notifier on the other end wakes the event loop, which
 * calls quit outside the signal's context.
 */
#include "PenvoraTray/platform/quitrequest.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

int signalPipe[2] = {-1, -1};

// Only async-signal-safe work here; the event loop does the rest.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

}

void quitOnTerminationRequest()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        qWarning() << "Unable to watch for termination signals";
        return;
    }
    // The application object owns the notifier and must exist by now.
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(signalPipe[0], &byte, 1);
        notifier->setEnabled(false);
        qInfo() << "Termination was requested";
        QCoreApplication::quit();
    });
    // The handlers are installed last, because onSignal needs a valid descriptor in signalPipe.
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

}
