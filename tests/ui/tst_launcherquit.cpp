#include "core/terminationrequested.h"
#include "tests/ui/pintestsupport.h"
#include "ui/msgboxlauncher.h"
#include "ui/pinformlauncher.h"

#include <QApplication>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <cstdio>

// A host that ends the signing session while a pool thread waits for the PIN form and quits at once:
// the form's slot finishes after the event loop has stopped, and destroying the application, which
// waits for the pool, must still return. The process hangs (and the test times out) otherwise.
int main(int argc, char** argv)
{
    std::atomic<bool> asked{false};
    std::atomic<bool> answered{false};
    std::atomic<bool> nullPin{false};
    {
        QApplication app(argc, argv);
        QThreadPool::globalInstance()->start([&] {
            asked = true;
            PinFormLauncher launcher(pintest::slot(), pintest::token(), QStringLiteral("PIN"));
            MsgBoxLauncher box;
            nullPin = launcher.getPin().isNull();
            // An error box asked for afterwards must not wait either.
            box.showError(QStringLiteral("AppName"), QStringLiteral("after the end"));
            answered = true;
        });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (PinForm::_instance && PinForm::_instance->isVisible()) {
                poll.stop();
                terminationRequested = true;
                PinForm::rejectOpened();
                QCoreApplication::quit();
            }
        });
        poll.start(20);
        app.exec();
    }
    if (!asked || !answered || !nullPin) {
        std::fprintf(stderr, "FAIL: asked %d, answered %d, null PIN %d\n", int(asked), int(answered), int(nullPin));
        return 1;
    }
    std::puts("PASS: the application ended while the PIN prompt was being closed");
    return 0;
}
