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

DiagnosticMenu::DiagnosticMenu(QWidget* parent)
    : QMenu(parent), toggleAction(QObject::tr("&LogsOn"), this), browseAction(QObject::tr("&BrowseLogs"), this),
      logDirectory(Logger::getLogFileDir()),
      logNames({QStringLiteral("PenvoraLog"), QStringLiteral("PenvoraPkcs11Log"), QStringLiteral("PenvoraUpdaterLog"),
                QStringLiteral("PenvoraTrayLog"), QStringLiteral("CertStoreLog")}),
      logExtension(QStringLiteral(".txt")), loggingOn(false)
{
    setTitle(QObject::tr("&DiagTitle"));
    connect(&toggleAction, SIGNAL(triggered(bool)), this, SLOT(toggleDiagnostic()));
    connect(&browseAction, SIGNAL(triggered(bool)), this, SLOT(browseLogs()));
    connect(this, SIGNAL(aboutToShow()), this, SLOT(on_tray_clicked()));
    addAction(&toggleAction);
    addAction(&browseAction);
}

QString DiagnosticMenu::logPath(const QString& name) const
{
    return logDirectory + name + logExtension;
}

void DiagnosticMenu::showError(const QString& text)
{
    MsgBox::showError(nullptr, QObject::tr("AppName"), text);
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
    if (filesExist != loggingOn)
        toggleDiagnostic();
}

void DiagnosticMenu::toggleDiagnostic()
{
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
    try {
        if (!QDir(logDirectory).exists() && !QDir().mkpath(logDirectory)) {
            qWarning() << "Unable to construct the path to logs directory";
            showError(QObject::tr("GeneralError"));
        }
    } catch (const std::exception&) {
        qWarning() << "Unable to construct the path to logs directory";
        showError(QObject::tr("GeneralError"));
    }
    try {
        for (const QString& name : logNames) {
            QFile file(logPath(name));
            if (file.exists())
                continue;
            if (!file.open(QIODevice::WriteOnly)) {
                qWarning().noquote() << QStringLiteral("Unable to open the log file ") + file.fileName();
                showError(QObject::tr("GeneralError"));
                continue;
            }
            file.close();
        }
    } catch (const std::exception&) {
        qWarning() << "Unable to open some log file";
        showError(QObject::tr("GeneralError"));
    }
}

void DiagnosticMenu::saveLogs()
{
    qInfo() << "Save logs";
    try {
        if (!QDir(logDirectory).exists())
            return;
        for (const QString& name : logNames) {
            const QString path = logPath(name);
            if (!QFile::exists(path))
                continue;
            const QString archived = logDirectory + name + QLatin1Char('-')
                                     + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss"))
                                     + logExtension;
            if (!QFile::rename(path, archived)) {
                qWarning().noquote() << QStringLiteral("Unable to rename the log file ") + path;
                showError(QObject::tr("GeneralError"));
            }
        }
    } catch (const std::exception&) {
        qWarning() << "Unable to rename some log file";
        showError(QObject::tr("GeneralError"));
    }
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
        showError(QObject::tr("GeneralError"));
}
