/*
 * Keeps a switch for file logging in step with the log files on disk. Opening the menu looks for
 * the files and, where the disk disagrees with loggingOn, goes through the same toggle as a click.
 * The toggle flips the flag and the label, then creates the missing files or renames the present
 * ones. Failures of a pass are collected and shown in one box at its end.
 */
#include "PenvoraTray/diagnosticmenu.h"
#include "core/logger.h"
#include "ui/msgbox.h"

#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <exception>

// Both actions are members and also children of the menu. Members are destroyed before the base
// class, and each leaves the child list then, so the menu does not delete them a second time.
DiagnosticMenu::DiagnosticMenu(QWidget* parent)
    : QMenu(parent), toggleAction(QObject::tr("&LogsOn"), this), browseAction(QObject::tr("&BrowseLogs"), this),
      logDirectory(Logger::getLogFileDir()),
      logNames({QStringLiteral("PenvoraLog"), QStringLiteral("PenvoraPkcs11Log"), QStringLiteral("PenvoraUpdaterLog"),
                QStringLiteral("PenvoraTrayLog"), QStringLiteral("CertStoreLog")}),
      logExtension(QStringLiteral(".txt")), loggingOn(false)
{
    setTitle(QObject::tr("&DiagTitle"));
    // These connections find their slots by name at run time: a renamed slot still compiles, but
    // its connection fails.
    connect(&toggleAction, SIGNAL(triggered(bool)), this, SLOT(toggleDiagnostic()));
    connect(&browseAction, SIGNAL(triggered(bool)), this, SLOT(browseLogs()));
    // aboutToShow comes before the menu is drawn, so the label is already right when the user sees
    // it.
    connect(this, SIGNAL(aboutToShow()), this, SLOT(on_tray_clicked()));
    addAction(&toggleAction);
    addAction(&browseAction);
}

QString DiagnosticMenu::logPath(const QString& name) const
{
    // Nothing is put between directory and name, so logDirectory has to end with a separator.
    return logDirectory + name + logExtension;
}

void DiagnosticMenu::showError(const QString& text)
{
    MsgBox::showError(nullptr, QObject::tr("AppName"), text);
}

void DiagnosticMenu::showFailures(const QStringList& failures)
{
    // An empty list shows no box, so callers pass their list without a check.
    if (!failures.isEmpty())
        MsgBox::showErrorWithDetail(nullptr, QObject::tr("AppName"), QObject::tr("GeneralError"),
                                    failures.join(QLatin1Char('\n')));
}

void DiagnosticMenu::on_tray_clicked()
{
    qInfo() << "Diagnostic menu was opened";
    bool filesExist = false;
    if (QDir(logDirectory).exists()) {
        for (const QString& name : logNames) {
            if (QFile::exists(logPath(name))) {
                filesExist = true;
                break;
            }
        }
    }
    // One file of the five is enough to count as on. With only PenvoraTrayLog there and the flag
    // off, the toggle runs startLogging, which creates the other four.
    if (filesExist != loggingOn)
        toggleDiagnostic();
}

void DiagnosticMenu::toggleDiagnostic()
{
    // The flag records the request, not its outcome; the next opening of the menu compares it with
    // the disk again.
    loggingOn = !loggingOn;
    if (loggingOn) {
        toggleAction.setText(QObject::tr("&LogsOff"));
        startLogging();
    } else {
        toggleAction.setText(QObject::tr("&LogsOn"));
        saveLogs();
    }
}

void DiagnosticMenu::startLogging()
{
    qInfo() << "Start logging";
    QStringList failures;
    const auto folderFailed = [&] {
        qWarning() << "Unable to construct the path to logs directory";
        failures << QStringLiteral("Unable to construct the path to logs directory ") + logDirectory;
    };
    try {
        // A failure here does not end the work: the files are still tried, and their failures join
        // the same list.
        if (!QDir(logDirectory).exists() && !QDir().mkpath(logDirectory))
            folderFailed();
    } catch (const std::exception&) {
        folderFailed();
    }
    try {
        for (const QString& name : logNames) {
            // The existence check has to precede the open, because WriteOnly truncates and would
            // empty a log already in use.
            QFile file(logPath(name));
            if (file.exists())
                continue;
            if (!file.open(QIODevice::WriteOnly)) {
                qWarning().noquote() << QStringLiteral("Unable to open the log file ") + file.fileName();
                failures << QStringLiteral("Unable to open the log file ") + file.fileName() + QStringLiteral(": ")
                                + file.errorString();
                continue;
            }
            file.close();
        }
    } catch (const std::exception&) {
        qWarning() << "Unable to open some log file";
        failures << QStringLiteral("Unable to open some log file");
    }
    showFailures(failures);
}

void DiagnosticMenu::saveLogs()
{
    qInfo() << "Save logs";
    QStringList failures;
    try {
        if (!QDir(logDirectory).exists())
            return;
        for (const QString& name : logNames) {
            QFile file(logPath(name));
            if (!file.exists())
                continue;
            // PenvoraLog.txt becomes PenvoraLog, a hyphen, the UTC time to the second and .txt.
            // logPath never yields such a name, so archived files do not count as logging being
            // on.
            const QString archived = logDirectory + name + QLatin1Char('-')
                                     + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss"))
                                     + logExtension;
            // QFile::rename does not overwrite: an existing file of the archive's name makes it
            // fail, and the log keeps its name.
            if (!file.rename(archived)) {
                qWarning().noquote() << QStringLiteral("Unable to rename the log file ") + file.fileName();
                failures << QStringLiteral("Unable to rename the log file ") + file.fileName() + QStringLiteral(": ")
                                + file.errorString();
            }
        }
    } catch (const std::exception&) {
        qWarning() << "Unable to rename some log file";
        failures << QStringLiteral("Unable to rename some log file");
    }
    showFailures(failures);
}

void DiagnosticMenu::browseLogs()
{
    qInfo() << "Browse logs clicked";
    if (!QDir(logDirectory).exists()) {
        showError(QObject::tr("&NoLogs"));
        return;
    }
    const QUrl url = QUrl::fromLocalFile(logDirectory);
    qDebug().noquote() << "Opening logs directory" << url.toString(QUrl::FullyEncoded);
    if (!QDesktopServices::openUrl(url))
        showFailures({QStringLiteral("Unable to open ") + QDir::toNativeSeparators(logDirectory)});
}
