#pragma once

#include <QAction>
#include <QMenu>
#include <QString>
#include <QStringList>

// The diagnostics submenu. Every program of the system logs only while its log file exists, so
// creating the five files switches logging on and archiving them switches it off.
class DiagnosticMenu : public QMenu
{
    Q_OBJECT

public:
    explicit DiagnosticMenu(QWidget* parent);

    void startLogging();
    void saveLogs();

public Q_SLOTS:
    void on_tray_clicked();
    void browseLogs();
    void toggleDiagnostic();

private:
    QString logPath(const QString& name) const;
    static void showError(const QString& text);
    // One box for everything that failed in one action, each failure with its file and reason.
    static void showFailures(const QStringList& failures);

    QAction toggleAction;
    QAction browseAction;
    QString logDirectory;
    QStringList logNames;
    QString logExtension;
    bool loggingOn;
};
