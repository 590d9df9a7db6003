#pragma once

#include <QPoint>
#include <QVector2D>
#include <QWidget>

namespace DialogPlacement {

// Where a dialog of the given size sits over its parent: the parent's position plus half the
// parent's size hint less half the dialog, each half truncated. The parent's size hint is used
// because the windows that serve as parents answer it with their current size.
inline QPoint overParent(const QWidget* parent, int width, int height)
{
    const QSize hint = parent->sizeHint();
    return parent->pos() + QPoint(hint.width() / 2 - width / 2, hint.height() / 2 - height / 2);
}

// The position after a title-bar drag by dirVector, rounded half away from zero.
inline QPoint dragged(const QPoint& position, QVector2D dirVector)
{
    return position - QPoint(qRound(dirVector.x()), qRound(dirVector.y()));
}

}
