#pragma once

#include "core/penvoraglobal.h"
#include "ui/widgets/overlay.h"

#include <QDialog>
#include <QVector2D>

class TitleBar;

namespace Ui {
class CloseDialog;
}

// Asks whether the signing window may close with the documents unsigned. A yes is remembered for
// the rest of the session; ending the session answers an open question with yes.
class PENVORA_EXPORT CloseDialog : public QDialog
{
    Q_OBJECT

public:
    CloseDialog(QWidget* parent, QWidget* overlayParent);
    ~CloseDialog() override;

    // True when the window may close.
    static bool askToClose(QWidget* parent, QWidget* overlayParent);
    static void terminate();
    static bool isPositive();
    static void resetIsPositive();

    void setIsPositiveAndClose(bool positive);
    void initTitleBar();

    static bool _isPositive;
    static CloseDialog* _instance;

private slots:
    void on_btnYes_clicked();
    void on_btnNo_clicked();
    void dragTitleBar(QVector2D dirVector);

private:
    Ui::CloseDialog* ui;
    Overlay _overlay;
    TitleBar* _titleBar = nullptr;
};
