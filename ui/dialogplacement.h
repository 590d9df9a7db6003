#pragma once

#include <QPoint>
#include <QRect>
#include <QScreen>
#include <QStyle>
#include <QVector2D>
#include <QWidget>

#include <cstdlib>
#include <optional>

namespace DialogPlacement {

// The wanted rectangle moved as little as it takes to lie within area; one larger than area keeps
// its top-left corner, and so its title bar, on it.
inline QRect within(QRect wanted, const QRect& area)
{
    if (wanted.right() > area.right())
        wanted.moveRight(area.right());
    if (wanted.bottom() > area.bottom())
        wanted.moveBottom(area.bottom());
    if (wanted.left() < area.left())
        wanted.moveLeft(area.left());
    if (wanted.top() < area.top())
        wanted.moveTop(area.top());
    return wanted;
}

// A window of the given size centred in area, smaller where area is.
inline QRect centredIn(QSize size, const QRect& area)
{
    return QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size.boundedTo(area.size()), area);
}

// Where a dialog of the given size sits over its parent: the parent's position plus half the
// parent's size hint less half the dialog, each half truncated, moved onto the free area of the
// parent's screen where that would leave it partly off (a small or highly scaled screen). The
// parent's size hint is used because the windows that serve as parents answer it with their
// current size.
inline QPoint overParent(const QWidget* parent, int width, int height)
{
    const QSize hint = parent->sizeHint();
    const QPoint wanted = parent->pos() + QPoint(hint.width() / 2 - width / 2, hint.height() / 2 - height / 2);
    const QScreen* screen = parent->screen();
    return screen ? within(QRect(wanted, QSize(width, height)), screen->availableGeometry()).topLeft() : wanted;
}

// The position after a title-bar drag by dirVector, rounded half away from zero.
inline QPoint dragged(const QPoint& position, QVector2D dirVector)
{
    return position - QPoint(qRound(dirVector.x()), qRound(dirVector.y()));
}

// The borders of a frameless window that a press on its edge caught.
struct Borders
{
    bool left = false;
    bool right = false;
    bool top = false;
    bool bottom = false;
};

// The geometry after the caught borders of `start` were dragged by `delta`; nothing while the drag stays
// inside the band, or when it would shrink from the left or top a window already at its minimum.
inline std::optional<QRect> resizedByBorders(const QRect& start, QPoint delta, Borders borders, QSize minimum, int band)
{
    if ((borders.left || borders.right) && std::abs(delta.x()) < band)
        return std::nullopt;
    if ((borders.top || borders.bottom) && std::abs(delta.y()) < band)
        return std::nullopt;
    if (borders.left && delta.x() > 0 && start.width() <= minimum.width())
        return std::nullopt;
    if (borders.top && delta.y() > 0 && start.height() <= minimum.height())
        return std::nullopt;
    QRect geometry = start;
    if (borders.left)
        geometry.setLeft(geometry.left() + delta.x());
    if (borders.right)
        geometry.setRight(geometry.right() + delta.x());
    if (borders.top)
        geometry.setTop(geometry.top() + delta.y());
    if (borders.bottom)
        geometry.setBottom(geometry.bottom() + delta.y());
    return geometry;
}

}
