/*
 * Draws a ring of bars in a graphics scene and turns it by one bar position per timer tick. A tick
 * calls the scene's advance, which calls advance on the bars. With evenly spaced bars the ring
 * keeps its outline, and what seems to move is the colour each bar took from the style sheet when
 * it was built.
 */
#include "ui/widgets/circleanimation.h"

#include <QApplication>
#include <QBrush>
#include <QGraphicsBlurEffect>
#include <QPen>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace {
constexpr int stepIntervalMs = 85;
constexpr qreal hiddenScale = 0.5;
constexpr qreal maximumBlur = 50.0;
}

BasicGraphicsAnimItem::BasicGraphicsAnimItem(QWidget* parent, QPainterPath path, qreal step)
    : QWidget(parent), QGraphicsPathItem(nullptr), _rotationStep(step)
{
    setPath(path);
    setObjectName(QStringLiteral("animItem"));
}

void BasicGraphicsAnimItem::advance(int phase)
{
    // The scene calls this twice per tick, with phase 0 and then 1; turning in both would double
    // the step.
    if (phase == 0)
        return;
    setRotation(rotation() + _rotationStep);
}

void BasicGraphicsAnimItem::unpolish()
{
    QApplication::style()->unpolish(this);
}

void BasicGraphicsAnimItem::polish()
{
    // The palette holds the style sheet's colour only after polishing, so it is read afterwards.
    QApplication::style()->polish(this);
    const QColor colour = palette().brush(QPalette::Current, QPalette::Window).color();
    setBrush(QBrush(colour, Qt::SolidPattern));
    setPen(QPen(QBrush(colour, Qt::SolidPattern), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
}

QColor BasicGraphicsAnimItem::brushColor() const
{
    return brush().color();
}

void BasicGraphicsAnimItem::setBrushColor(const QColor& color)
{
    setBrush(QBrush(color, Qt::SolidPattern));
}

qreal BasicGraphicsAnimItem::scale() const
{
    return QGraphicsPathItem::scale();
}

void BasicGraphicsAnimItem::setScale(qreal value)
{
    // At 0.5 or below the bar is hidden and its stored scale stays as it was. Both base classes
    // have hide() and isVisible(), so the calls name the graphics item's.
    if (value <= hiddenScale) {
        QGraphicsPathItem::hide();
        return;
    }
    if (!QGraphicsPathItem::isVisible())
        QGraphicsPathItem::show();
    QGraphicsPathItem::setScale(value);
    if (_blurEffect)
        _blurEffect->setBlurRadius(value >= 1.0 ? 0.0 : std::min(std::pow(1.0 / value, 5), maximumBlur));
}

CircleAnimation::CircleAnimation(QObject* parent, QSizeF size, int count) : QGraphicsScene(parent), _count(count)
{
    const qreal w = size.width();
    const qreal h = size.height();
    _barPath.moveTo(0, 0);
    _barPath.lineTo(0, h / 10);
    _barPath.lineTo(w / 4, h / 10);
    _barPath.lineTo(w / 4, 0);
    _barPath.lineTo(0, 0);

    _timer = new QTimer(this);
    for (int i = 0; i < _count; ++i) {
        // Ten bars give 36 degrees each. A count of 0 never gets here to divide.
        const int step = 360 / _count;
        auto* item = new BasicGraphicsAnimItem(nullptr, _barPath, step);
        // For a 32 by 32 size the bar is 8 wide and 3.2 high and turns about (16, 1.6), so it
        // covers the radius from 8 to 16.
        item->setTransformOriginPoint(w * 0.5, _barPath.boundingRect().height() * 0.5);
        item->setRotation(i * step);
        // The id must be set before polishing, because style rules can select on it.
        item->setProperty("id", QStringLiteral("circleItem") + QString::number(i));
        item->unpolish();
        item->polish();
        addItem(item);
    }
    connect(_timer, &QTimer::timeout, this, &QGraphicsScene::advance);
    _timer->start(stepIntervalMs);
}

CircleAnimation::~CircleAnimation()
{
    _timer->stop();
}
