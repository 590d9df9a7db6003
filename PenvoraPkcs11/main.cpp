/*
 * Starts the host program, runs its event loop and takes it down again. Standard input and the log
 * are set up before the application object exists; the working directory, translations and version
 * follow, and the threads start last, just before exec. A failed window check or translation setup
 * ends the program with code 1; after a normal run main returns the code of the event loop.
 */
#include "PenvoraPkcs11/nativemessaginghost.h"
#include "PenvoraPkcs11/platform/hoststreams.h"
#include "core/logger.h"
#include "ui/startcheck.h"

#include <QCommandLineParser>
#include <QDebug>
#include <QDir>
#include <QPalette>
#include <QSysInfo>

namespace {

void setWorkingDirectory()
{
    const QString programDir = QCoreApplication::applicationDirPath();
    if (QDir(programDir) != QDir::current())
        qWarning() << "Working directory was not set before the application has started";
    if (!QDir::setCurrent(programDir))
        qWarning() << "Unable to set working directory";
}

void logStart()
{
    qInfo().noquote() << QStringLiteral("Starting app: ") + QCoreApplication::applicationName() + QLatin1Char(' ')
                             + QCoreApplication::applicationVersion();
    qInfo().noquote() << QStringLiteral("Qt build version: ") + QStringLiteral(QT_VERSION_STR);
    qInfo().noquote() << QStringLiteral("Qt runtime version: ") + QLatin1String(qVersion());
    qInfo().noquote() << QStringLiteral("OS type: ") + QSysInfo::prettyProductName();
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (!arguments.isEmpty())
        qInfo() << "with arguments:" << arguments;
}

}

int main(int argc, char** argv)
{
    HostStreams::takeStandardInput();
    Logger::registerHandler(QStringLiteral("PenvoraPkcs11Log.txt"));
    if (!canOpenWindows(QStringLiteral("PenvoraPkcs11")))
        return 1;
    auto* host = new NativeMessagingHost(argc, argv);
    QPalette palette = QApplication::palette();
    palette.setBrush(QPalette::All, QPalette::Base, QBrush(Qt::white, Qt::SolidPattern));
    QApplication::setPalette(palette);
    // Closing a dialog must not end the host; it runs until something asks the application to
    // quit.
    QApplication::setQuitOnLastWindowClosed(false);
    // Comes before initDefaultLanguage, which loads its catalogue by a path relative to the
    // working directory.
    setWorkingDirectory();
    if (!host->initDefaultLanguage()) {
        delete host;
        return 1;
    }
    // Set before logStart and showVersion, which both print it.
    QCoreApplication::setApplicationVersion(
        QStringLiteral("%1 (%2)").arg(QStringLiteral("2.6.1"), QStringLiteral(PENVORA_HOST_REVISION)));
    logStart();

    auto* parser = new QCommandLineParser();
    parser->addVersionOption();
    parser->addHelpOption();
    // parse, unlike process, does not exit on an unknown option: the error is logged and the host
    // still starts.
    if (parser->parse(QCoreApplication::arguments())) {
        // showVersion and showHelp end the process themselves, so the threads are not started.
        if (parser->isSet(QStringLiteral("version")))
            parser->showVersion();
        if (parser->isSet(QStringLiteral("help")))
            parser->showHelp(0);
    } else {
        qInfo().noquote() << QStringLiteral("CommandLineParser error: ") + parser->errorText();
    }

    host->startThreads();
    const int code = QCoreApplication::exec();
    qInfo().noquote() << QStringLiteral("Application quits with exit code: %1").arg(code);
    delete parser;
    delete host;
    return code;
}
