#pragma once

#include "core/penvoraglobal.h"
#include "ui/widgets/overlay.h"

#include <QDialog>
#include <QList>

class CircleAnimation;

namespace Ui {
class WaitDialog;
}

// The small frameless panel shown while the window waits for the server or a worker: busy ring, a
// line of text and an optional Cancel button. Every wait dialog is registered from construction to
// destruction so that ending a session can end them all.
class PENVORA_EXPORT WaitDialog : public QDialog
{
    Q_OBJECT

public:
    // parent must not be null; overlayParent may be.
    WaitDialog(QWidget* parent, QWidget* overlayParent);
    ~WaitDialog() override;

    void setText(const QString& text);
    void setOverlayVisible(bool visible);
    void setCancelVisible(bool visible);
    QSize sizeHint() const override;

    static void rejectAll();

    static QList<WaitDialog*> _waitDialogInstances;

signals:
    void cancelOperation();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void on_btnCancel_clicked();

private:
    Ui::WaitDialog* ui;
    Overlay _overlay;
    CircleAnimation* _animation = nullptr;
};
