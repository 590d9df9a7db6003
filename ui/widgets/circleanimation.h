#pragma once

#include "core/penvoraglobal.h"

#include <QColor>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QPainterPath>
#include <QTimer>
#include <QWidget>

class QGraphicsBlurEffect;

// One bar of the busy ring. It is also an unshown widget, so that the theme style sheet can colour
// it through its object name "animItem" and its `id` property.
class PENVORA_EXPORT BasicGraphicsAnimItem : public QWidget, public QGraphicsPathItem
{
    Q_OBJECT
    Q_PROPERTY(QColor brushColor READ brushColor WRITE setBrushColor)
    Q_PROPERTY(qreal scale READ scale WRITE setScale)

public:
    BasicGraphicsAnimItem(QWidget* parent, QPainterPath path, qreal step);

    void advance(int phase) override;
    void unpolish();
    void polish();

    QColor brushColor() const;
    void setBrushColor(const QColor& color);
    qreal scale() const;
    void setScale(qreal value);

private:
    QGraphicsBlurEffect* _blurEffect = nullptr;
    qreal _rotationStep;
};

// The busy indicator of the waiting windows: a ring of bars whose theme colours travel round one bar
// every 85 ms. It animates from construction on and dies with its parent.
class PENVORA_EXPORT CircleAnimation : public QGraphicsScene
{
    Q_OBJECT

public:
    CircleAnimation(QObject* parent, QSizeF size, int count);
    ~CircleAnimation() override;

private:
    int _count;
    QPainterPath _barPath;
    QTimer* _timer;
};
