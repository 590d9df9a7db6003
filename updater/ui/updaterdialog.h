#pragma once

#include "core/penvoraglobal.h"

#include <QDialog>
#include <QVector2D>

namespace Ui {
class UpdaterDialog;
}
class CircleAnimation;
class TitleBar;

enum UpdaterDialogStage {
    SearchingStage = 1,
    NewVersionStage = 2,
    UpToDateStage = 3,
    DownloadingStage = 4,
    ErrorStage = 5,
};

// The one window of an update run. Its layout follows the stage; its buttons end the program with
// the stage's result code or ask for the installer.
class PENVORA_EXPORT UpdaterDialog : public QDialog
{
    Q_OBJECT

public:
    explicit UpdaterDialog(QWidget* parent = nullptr);
    ~UpdaterDialog() override;

    void setText(const QString& text);
    void setBtnOkText(const QString& text);
    void setBtnCancelText(const QString& text);
    void setUpdaterStage(UpdaterDialogStage stage);

Q_SIGNALS:
    void downloadNewVersion();

private Q_SLOTS:
    void on_btnCancel_clicked();
    void on_btnOK_clicked();
    void dragTitleBar(QVector2D dirVector);

private:
    void initTitleBar();
    void fitHeight();

    Ui::UpdaterDialog* ui;
    int _stage;
    CircleAnimation* _waitAnimation;
    TitleBar* _titleBar;
    int _formHeight = 0;
};
