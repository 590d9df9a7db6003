/*
 * Drives an update check from a terminal: the overridden methods print what the base class found,
 * ask the user where needed and set the result through QCoreApplication::exit. A found version
 * leads to downloadNow, a yes there to getInstaller, and install hands the saved file to the
 * system. Silent mode stops where a question would come, with FoundNewVersion for a new version
 * and EndedWithError for a proxy login.
 */
#include "PenvoraUpdater/consoleupdater.h"

#include "PenvoraUpdater/platform/consoleecho.h"
#include "PenvoraUpdater/installerstart.h"
#include "PenvoraUpdater/progressunits.h"
#include "core/appexception.h"
#include "updater/updaterresult.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>

#include <cstdio>

namespace {

// Flushing shows a prompt that has no line end before the program waits for input.
void write(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

void writeLine(const QString& text)
{
    write(text + QLatin1Char('\n'));
}

// The echo comes back however the password read ends.
class EchoOff
{
public:
    EchoOff() { platform::setConsoleEcho(false); }
    ~EchoOff() { platform::setConsoleEcho(true); }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
};

}

ConsoleUpdater::ConsoleUpdater() : silent(false), input(stdin, QIODevice::ReadWrite)
{
    qInfo() << "ConsoleUpdater is being constructed";
    // Download progress is one line rewritten in place; these connections end that line before
    // other text follows.
    connect(&manager, SIGNAL(downloadDataFinished()), this, SLOT(println()));
    connect(&manager, SIGNAL(dataVerified()), this, SLOT(println()));
    connect(&manager, SIGNAL(verificationFailure()), this, SLOT(println()));
}

void ConsoleUpdater::setSilent(bool silent)
{
    qInfo().noquote() << QStringLiteral("ConsoleUpdater is set to ") + (silent ? "silent" : "console") + " mode";
    this->silent = silent;
}

void ConsoleUpdater::println()
{
    std::printf("\n");
    std::fflush(stdout);
}

void ConsoleUpdater::newerVesion(const QString&, const QString& website)
{
    qInfo() << "ConsoleUpdater found new version";
    writeLine(QObject::tr("NewVersion.").arg(response.version().toString(6)));
    writeLine(QObject::tr("Note") + QStringLiteral(": ") + QObject::tr("NoteInfo") + QLatin1Char(' ') + website);
    if (silent)
        QCoreApplication::exit(FoundNewVersion);
    else
        downloadNow();
}

void ConsoleUpdater::downloadNow()
{
    const QString yes = QObject::tr("ShortYes");
    const QString no = QObject::tr("ShortNo");
    write(QObject::tr("InstallNow?") + QStringLiteral("[%1/%2] ").arg(yes, no));
    for (;;) {
        // Takes as many characters as the yes word has. With "y" and "n" as the words, typing "x"
        // and Enter gives two unknown answers, the letter and the line end, and the loop reads on.
        const QString answer = input.read(yes.size());
        if (answer.isEmpty()) {
            // Nobody is left to answer; the newer version stays uninstalled.
            qInfo() << "Standard input ended before the download was answered";
            println();
            QCoreApplication::exit(FoundNewVersion);
            return;
        }
        const QString lowered = answer.toLower();
        if (lowered == no.toLower()) {
            QCoreApplication::exit(FoundNewVersion);
            return;
        }
        if (lowered == yes.toLower()) {
            runStep(Q_FUNC_INFO, [this] { getInstaller(); });
            return;
        }
        qInfo().noquote() << QStringLiteral("Unknown answer to download installer: ") + answer;
    }
}

void ConsoleUpdater::actualVersion()
{
    qInfo() << "ConsoleUpdater did not find new version";
    writeLine(QObject::tr("LatestVersion").arg(QObject::tr("AppToUpdate")));
    QCoreApplication::exit(HasActualVersion);
}

// The line break first closes a progress line or prompt that may still be open. In silent mode the
// message goes to the log alone.
void ConsoleUpdater::errorOccured(const QString& message)
{
    qInfo().noquote() << QStringLiteral("ConsoleUpdater error occured: ") + message;
    if (!silent) {
        println();
        writeLine(message);
    }
    QCoreApplication::exit(EndedWithError);
}

void ConsoleUpdater::install()
{
    const QString path = QDir::toNativeSeparators(manager.fileName());
    qInfo().noquote() << QStringLiteral("Console installation of ") + path;
    startInstallerOrFail(this, path, [this](const QString& message) { errorOccured(message); });
}

void ConsoleUpdater::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    if (stage != 1)
        return;
    // A total of 5242880 with 1572864 received is divided by 1024 twice and prints as [1/5] MB;
    // the remainders are cut off.
    const ProgressUnits progress = inLargestUnit(bytesReceived, bytesTotal);
    std::printf("\r%s... [%lld/%lld] %s", manager.downloadingFile().toUtf8().constData(),
                static_cast<long long>(progress.received), static_cast<long long>(progress.total), progress.unit);
    std::fflush(stdout);
}

void ConsoleUpdater::authentication(QNetworkProxy, QAuthenticator* auth)
{
    if (silent) {
        QCoreApplication::exit(EndedWithError);
        return;
    }
    qInfo() << "Proxy authentication requested";
    writeLine(QObject::tr("ProxyAuth"));
    write(QObject::tr("username:"));
    const QString user = input.readLine();
    write(QObject::tr("password:"));
    QString password;
    {
        // The block ends the guard right after the read, so the echo is back before the next
        // output.
        EchoOff echoOff;
        password = input.readLine();
    }
    // The Enter after the password was not echoed, so the line is ended here.
    println();
    auth->setUser(user);
    auth->setPassword(password);
}
