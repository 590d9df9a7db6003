/*
 * Turns mouse input on the bar into signals for the window that embeds it. A press stores the
 * rounded position, and each later move emits the difference between that stored point and the
 * current one, so a drag depends on the press having come first. The setters only change what the
 * form's widgets show.
 */
#include "ui/widgets/titlebar.h"

#include "protocol/uitheme.h"
#include "ui/themeicons.h"
#include "ui_titlebar.h"

#include <QMouseEvent>

#include <cmath>
#include <limits>

namespace {

// Nearest whole number, halves away from zero, kept inside the 32-bit range.
float roundedCoordinate(qreal value)
{
    const qreal rounded = std::round(value);
    const qreal low = std::numeric_limits<qint32>::min();
    const qreal high = std::numeric_limits<qint32>::max();
    // The clamp comes before the cast because converting a double outside the qint32 range is
    // undefined. For example, -2.5 gives -3, and 3e9 is held at the upper limit.
    return static_cast<float>(static_cast<qint32>(qBound(low, rounded, high)));
}

QVector2D roundedPosition(const QMouseEvent* event)
{
    const QPointF position = event->position();
    return QVector2D(roundedCoordinate(position.x()), roundedCoordinate(position.y()));
}

}

// 0x111111 is the union of the six element flags. It is only recorded here; the widgets keep the
// form's visibility until setVisibleElements runs.
TitleBar::TitleBar(QWidget* parent)
    : QWidget(parent), ui(new Ui::TitleBar), _pressPosition(0, 0),
      _visibleElements(static_cast<TitleBarElement>(0x111111))
{
    ui->setupUi(this);
    // A drag that leaves a pressed button would otherwise reach the bar with a stale press position.
    for (QPushButton* button : {ui->minBtn, ui->maxBtn, ui->closeBtn})
        button->setAttribute(Qt::WA_NoMousePropagation);
    const QString theme = UiTheme::path();
    ui->closeBtn->setIcon(UiTheme::icon(theme + QStringLiteral("/close")));
    ui->maxBtn->setIcon(UiTheme::icon(theme + QStringLiteral("/maximize")));
    ui->minBtn->setIcon(UiTheme::icon(theme + QStringLiteral("/minimalize")));
    ui->iconLbl->setPixmap(QPixmap(theme + QStringLiteral("/PVIcon")));
    ui->pipesIconLbl->setPixmap(QPixmap(theme + QStringLiteral("/connection")));
}

TitleBar::~TitleBar()
{
    delete ui;
}

// Each call replaces the whole set: IconLbl | CloseBtn, 0x100001, hides the elements of the other
// four flags. PipesIcon governs both the icon and the second owner label.
void TitleBar::setVisibleElements(TitleBarElement elements)
{
    _visibleElements = elements;
    ui->iconLbl->setVisible(elements & IconLbl);
    ui->centerInfo->setVisible(elements & CenterInfo);
    ui->pipesIconLbl->setVisible(elements & PipesIcon);
    ui->pipeOwner2Lbl->setVisible(elements & PipesIcon);
    ui->minBtn->setVisible(elements & MinBtn);
    ui->maxBtn->setVisible(elements & MaxBtn);
    ui->closeBtn->setVisible(elements & CloseBtn);
}

void TitleBar::setPipeOwner1Text(const QString& text)
{
    ui->pipeOwner1Lbl->setText(text);
}

void TitleBar::setPipeOwner2Text(const QString& text)
{
    ui->pipeOwner2Lbl->setText(text);
}

QVector2D TitleBar::pressPosition() const
{
    return _pressPosition;
}

void TitleBar::setPressPosition(QVector2D position)
{
    _pressPosition = position;
}

void TitleBar::setMaximized(bool maximized)
{
    const QString image = maximized ? QStringLiteral("/restore") : QStringLiteral("/maximize");
    ui->maxBtn->setIcon(UiTheme::icon(UiTheme::path() + image));
}

void TitleBar::mousePressEvent(QMouseEvent* event)
{
    _pressPosition = roundedPosition(event);
}

// The base handler would call mousePressEvent; this one does not, so the position of the first
// press stays stored.
void TitleBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    emit doubleClickedEvent();
    event->accept();
}

void TitleBar::mouseMoveEvent(QMouseEvent* event)
{
    // Points from the cursor back to the press: pressed at (100, 10) and now at (130, 15) gives
    // (-30, -5), so a window that follows the cursor subtracts it.
    emit moveVectorEvent(_pressPosition - roundedPosition(event));
}

// setupUi connects this slot and the two below by name, so renaming a button or its slot breaks
// the link.
void TitleBar::on_minBtn_clicked()
{
    emit minimalizeBtnClicked();
}

void TitleBar::on_maxBtn_clicked()
{
    emit maximizeBtnClicked();
}

void TitleBar::on_closeBtn_clicked()
{
    emit closeBtnClicked();
}

TitleBar::TitleBarElement operator|(TitleBar::TitleBarElement a, TitleBar::TitleBarElement b)
{
    return static_cast<TitleBar::TitleBarElement>(static_cast<quint32>(a) | static_cast<quint32>(b));
}
