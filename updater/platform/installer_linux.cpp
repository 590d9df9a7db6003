#include "updater/platform/installer.h"

#include <QDebug>
#include <QProcess>

namespace platform {

// The desktop's opener picks the package tool that installs the file; it ends with a failure when
// nothing can open it. It may wait for the tool it started, so it is awaited without blocking.
void startInstaller(const QString& path, QObject* context, std::function<void(bool)> done)
{
    auto* opener = new QProcess(context);
    const auto answer = [opener, done](bool started) {
        opener->disconnect();
        opener->deleteLater();
        done(started);
    };
    QObject::connect(opener, &QProcess::finished, opener, [opener, answer](int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || code != 0)
            qWarning().noquote() << QStringLiteral("xdg-open could not open the installer: ")
                                        + (status == QProcess::NormalExit ? QStringLiteral("exit code %1").arg(code)
                                                                          : opener->errorString());
        answer(status == QProcess::NormalExit && code == 0);
    });
    QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, answer](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        qWarning().noquote() << QStringLiteral("xdg-open did not start: ") + opener->errorString();
        answer(false);
    });
    // What it or the tool writes is for nobody: the console front-end's output stays its own.
    opener->setStandardInputFile(QProcess::nullDevice());
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    opener->start(QStringLiteral("xdg-open"), {path});
}

}
