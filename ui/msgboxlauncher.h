#pragma once

#include "core/penvoraglobal.h"
#include "ui/launcherwait.h"

#include <QList>
#include <QObject>
#include <QPointer>

class AppException;
class MsgBox;

// Shows error boxes on the GUI thread for code on any thread. Off the GUI thread each show call
// blocks until its box has closed; on the GUI thread it returns at once and the box opens from the
// event loop while the launcher exists.
class PENVORA_EXPORT MsgBoxLauncher : public QObject
{
    Q_OBJECT

public:
    // The boxes' parent is the application's active window, looked up on the GUI thread.
    MsgBoxLauncher();
    // A parent that may go while a pool thread still holds the launcher is taken as a guarded pointer
    // on the GUI thread; a box whose parent has gone opens without one.
    explicit MsgBoxLauncher(QPointer<QWidget> parent);
    ~MsgBoxLauncher() override;

    void showError(const QString& caption, const QString& message);
    void showErrorWithDetails(const QString& caption, const QString& message, const QString& details);
    void showError(const QString& caption, const AppException& exception);
    void waitUntilDone();

signals:
    void launchErrorSignal(QString caption, QString message);
    void launchErrorWithDetailsSignal(QString caption, QString message, QString details);

public slots:
    void launchError(QString caption, QString message);
    void launchErrorWithDetails(QString caption, QString message, QString details);

private:
    // The boxes open before this launcher's own, so that ending the wait can find its box. GUI
    // thread only; shared so that a queued end request never reaches a destroyed launcher.
    struct OpenBox
    {
        bool showing = false;
        QList<MsgBox*> before;
    };

    bool beginBox();
    void endBox();

    QWidget* parentWidget() const;

    QPointer<QWidget> _parent;
    bool _activeWindowParent;
    LauncherWait::DoneFlag _done;
    std::shared_ptr<OpenBox> _openBox;
};
