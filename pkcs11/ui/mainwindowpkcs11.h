#pragma once

#include "core/penvoraglobal.h"
#include "core/x509certificate2ultra.h"

#include <QFileDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QVector2D>

#include <memory>

namespace Ui {
class MainWindowPkcs11;
}
class CircleAnimation;
class FramelessFrame;
class TitleBar;
class QMouseEvent;

// The frameless busy window of a running PKCS#11 operation: who signed the request, a busy ring and
// what is being done. It also offers the module file dialog, and the PIN form attaches itself to it
// by its accessible name.
class PENVORA_EXPORT MainWindowPkcs11 : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindowPkcs11(QWidget* parent = nullptr);
    ~MainWindowPkcs11() override;

    bool eventFilter(QObject* watched, QEvent* event) override;
    QSize sizeHint() const override;

    void setDescription(const QString& description);
    void bringToFront();
    void initTitleBar();
    void showFileDialog();
    void updateWindowTitle(X509Certificate2Ultra certificate);

Q_SIGNALS:
    void userDefinedPathAcquired(QString fpath);
    void userRejectedDialog();

public Q_SLOTS:
    void showMaximized();
    void showNormal();
    void maximizeFromTitleBar();
    void dragTitleBar(QVector2D dirVector);
    void onMouseMoveEvent(QMouseEvent* event);
    void onMousePressEvent(QMouseEvent* event);
    void onMouseReleaseEvent(QMouseEvent* event);

private:
    void showFileColumnsWhole();
    void placeExplanation();
    Ui::MainWindowPkcs11* ui;
    CircleAnimation* animation;
    QFileDialog fileDialog;
    QMessageBox messageBox;
    TitleBar* titleBar;
    std::unique_ptr<FramelessFrame> frameless;
};
