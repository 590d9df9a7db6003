#pragma once

#include "core/penvoraglobal.h"

#include <QDialog>
#include <QVector2D>

namespace Ui {
class AuthenticationForm;
}
class TitleBar;

// Asks for the user name and password that a proxy demands.
class PENVORA_EXPORT AuthenticationForm : public QDialog
{
    Q_OBJECT

public:
    explicit AuthenticationForm(QWidget* parent = nullptr);
    ~AuthenticationForm() override;

    // Both stay empty unless OK was clicked.
    QString username() const;
    QString password() const;

private Q_SLOTS:
    void on_btnOk_clicked();
    void on_btnCancel_clicked();
    void dragTitleBar(QVector2D dirVector);

private:
    void initTitleBar();

    Ui::AuthenticationForm* ui;
    QString _username;
    QString _password;
    TitleBar* _titleBar;
};
