/*
 * Declares the dialog and the static calls that show it. Callers pass a parent and their texts and
 * hold no box themselves, except with aboutDialog, which hands one back. The terminating flag and
 * the list of registered boxes are shared by the whole class, while the details pane and the frame
 * belong to a single box.
 */
#pragma once

#include "core/penvoraglobal.h"

#include <QDialog>
#include <QList>
#include <QVector2D>

#include <memory>

class AppException;
class QMouseEvent;
class FramelessFrame;
class TitleBar;

namespace Ui {
class MsgBox;
}

// The one message dialog of the library: caption, icon, message and an optional details pane. The
// static entry points build, run and destroy a box; every open box is registered so that ending a
// signing session can end them all.
class PENVORA_EXPORT MsgBox : public QDialog
{
    Q_OBJECT

public:
    enum MsgBoxIcon : int {
        SuccessIcon = 0,
        ErrorIcon = 1,
        AppIcon = 2,
        NoIcon = 3,
    };

    // The text comes before the title here, while the static calls take the caption before the
    // message. All are QString, so swapped arguments still compile.
    MsgBox(QWidget* parent, QString text, QString title, MsgBox::MsgBoxIcon icon, bool detailsAvailable);
    ~MsgBox() override;

    bool detailsAvailable();
    bool detailsVisible();
    QString detailsText();
    void setDetailsText(QString text);
    int detailsHeight() const;
    void setDetailsAvailable(bool available);
    void setDetailsVisible(bool visible);
    void initTitleBar();
    void bringToFront();
    void removeFromInstances();

    static void showError(QWidget* parent, QString caption, QString message);
    static void showErrorWithDetail(QWidget* parent, QString caption, QString message, QString details);
    static void showSuccess(QWidget* parent, QString caption, QString message);
    static void showInfoWithoutIcon(QWidget* parent, QString caption, QString message);
    static MsgBox* aboutDialog(QWidget* parent, QString caption, QString text);
    static void showError(QWidget* parent, QString caption, AppException& exception);
    static void setToTerminate(bool terminating);
    static void activate(bool active);
    static void deleteMsgBoxInstance(MsgBox* msgBox);

    static bool _terminating;
    // MsgBoxLauncher copies this list before it opens a box and later takes the first entry
    // missing from the copy as its own, so an open box has to be listed here.
    static QList<MsgBox*> _msgBoxInstances;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_btnOK_clicked();
    void on_btnDetails_clicked();
    void animateDetails();
    void dragTitleBar(QVector2D dirVector);
    void onMouseMoveEvent(QMouseEvent* event);
    void onMousePressEvent(QMouseEvent* event);
    void onMouseReleaseEvent(QMouseEvent* event);

private:
    static void runModal(MsgBox* box);

    Ui::MsgBox* ui;
    bool _detailsAvailable = false;
    bool _detailsVisible = false;
    int _paneHeight = 0;
    int _baseHeight = 0;
    TitleBar* _titleBar = nullptr;
    // FramelessFrame is only forward-declared here, so the destructor must be defined where the
    // type is complete.
    std::unique_ptr<FramelessFrame> _frame;
};
