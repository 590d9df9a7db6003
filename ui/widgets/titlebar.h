#pragma once

#include "core/penvoraglobal.h"

#include <QVector2D>
#include <QWidget>

namespace Ui {
class TitleBar;
}

// The title bar of the frameless windows. It moves, maximises and closes nothing itself: it reports
// drags, double clicks and button clicks, and the window that embeds it acts on them.
class PENVORA_EXPORT TitleBar : public QWidget
{
    Q_OBJECT

public:
    enum TitleBarElement : quint32 {
        IconLbl = 0x1,
        CenterInfo = 0x10,
        PipesIcon = 0x100,
        MinBtn = 0x1000,
        MaxBtn = 0x10000,
        CloseBtn = 0x100000,
    };

    explicit TitleBar(QWidget* parent = nullptr);
    ~TitleBar() override;

    void setVisibleElements(TitleBarElement elements);
    void setPipeOwner1Text(const QString& text);
    void setPipeOwner2Text(const QString& text);
    QVector2D pressPosition() const;
    void setPressPosition(QVector2D position);
    void setMaximized(bool maximized);

signals:
    void doubleClickedEvent();
    void moveVectorEvent(QVector2D vector);
    void closeBtnClicked();
    void maximizeBtnClicked();
    void minimalizeBtnClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private slots:
    void on_minBtn_clicked();
    void on_maxBtn_clicked();
    void on_closeBtn_clicked();

private:
    Ui::TitleBar* ui;
    QVector2D _pressPosition;
    TitleBarElement _visibleElements;
};

PENVORA_EXPORT TitleBar::TitleBarElement operator|(TitleBar::TitleBarElement a, TitleBar::TitleBarElement b);
