// Hosts the tray's WebSocket server the way the tray program does, until the tray program exists:
// one event loop, the working directory where the host programs are looked for, the port loop.
// It quits on SIGTERM as the tray does. --dir names that folder (default: this program's own), --ports the ports to try in order.
// --logger logs through the tray's file logger (its file in the runtime folder) instead of standard error.
#include "PenvoraTray/nativemessagingsockethandler.h"
#include "PenvoraTray/platform/descriptorlimit.h"
#include "PenvoraTray/platform/quitrequest.h"
#include "PenvoraTray/servercommunicator.h"
#include "core/logger.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char** argv)
{
    platform::raiseDescriptorLimit();
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption dirOption(QStringLiteral("dir"), QStringLiteral("Folder of the host programs."),
                                       QStringLiteral("folder"), QCoreApplication::applicationDirPath());
    const QCommandLineOption portsOption(QStringLiteral("ports"), QStringLiteral("Comma-separated ports."),
                                         QStringLiteral("ports"));
    const QCommandLineOption loggerOption(QStringLiteral("logger"), QStringLiteral("Log as the tray does."));
    parser.addOption(dirOption);
    parser.addOption(portsOption);
    parser.addOption(loggerOption);
    parser.process(app);
    if (parser.isSet(loggerOption))
        Logger::registerHandler(QStringLiteral("PenvoraTrayLog.txt"));

    QList<quint16> ports = defaultWebSocketPorts();
    if (parser.isSet(portsOption)) {
        ports.clear();
        for (const QString& port : parser.value(portsOption).split(QLatin1Char(',')))
            ports.append(port.toUShort());
    }
    if (!QDir::setCurrent(parser.value(dirOption)))
        return 2;

    ServerCommunicator server;
    const bool listening = server.listenOnFirstFreePort(ports);
    std::printf("%s\n", listening ? "listening" : "not listening");
    std::fflush(stdout);
    platform::quitOnTerminationRequest();
    const int code = app.exec();
    NativeMessagingSocketHandler::endAll();
    return code;
}
