/*
 * Turns mouse events on a window's border frame into resize cursors and new window geometry, and
 * switches the window between filling the screen and its earlier rectangle. Events enter through
 * filter: a move without a drag notes which edges lie under the pointer, a press turns those edges
 * into a resize, and later moves apply it until the release. The stored geometry serves two ends,
 * as the base of a running resize and as the rectangle that showNormal returns to. attach must run
 * before the title bar is used by showMaximised, showNormal or drag.
 */
#include "ui/widgets/framelessframe.h"

#include "ui/shadowmargin.h"
#include "ui/widgets/titlebar.h"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QString>
#include <QStyle>
#include <QWidget>
#include <QWindow>

#include <cmath>
#include <cstdlib>

namespace {

// How close to an edge of the frame the pointer grabs it, and the least move an edge follows.
constexpr int resizeBand = 5;

// Both style sheets select by object name, so they take effect only on a frame named "frame".
const QString maximisedStyle = QStringLiteral("#frame { border: 1px solid black; }");
// The shadow margin that a window gets back from maximised where the desktop blends translucent windows.
const QString shadowStyle =
    QStringLiteral("#frame {"
                   " border-top: 8px solid qlineargradient(x1:0, y1:1, x2:0, y2:0,"
                   " stop:0 rgba(90,90,90, 200), stop:0.66 rgba(90,90,90,30), stop:1 transparent);"
                   " border-bottom: 8px solid qlineargradient(x1:0, y1:0, x2:0, y2:1,"
                   " stop:0 rgba(90,90,90, 200), stop:0.66 rgba(90,90,90,30), stop:1 transparent);"
                   " border-left: 8px solid qlineargradient(x1:1, y1:0, x2:0, y2:0,"
                   " stop:0 rgba(90,90,90, 200), stop:0.66 rgba(90,90,90,30), stop:1 transparent);"
                   " border-right: 8px solid qlineargradient(x1:0, y1:0, x2:1, y2:0,"
                   " stop:0 rgba(90,90,90, 200), stop:0.66 rgba(90,90,90,30), stop:1 transparent);"
                   " }");

void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

// Corners are tested first, since a corner also has its left or right flag set and would otherwise
// get the plain horizontal cursor.
Qt::CursorShape edgeCursor(const DialogPlacement::Borders& edges)
{
    if ((edges.left && edges.top) || (edges.right && edges.bottom))
        return Qt::SizeFDiagCursor;
    if ((edges.right && edges.top) || (edges.left && edges.bottom))
        return Qt::SizeBDiagCursor;
    if (edges.left || edges.right)
        return Qt::SizeHorCursor;
    if (edges.top || edges.bottom)
        return Qt::SizeVerCursor;
    return Qt::ArrowCursor;
}

}

FramelessFrame::FramelessFrame(QWidget* window, QFrame* frame, QWidget* contents, Options options)
    : _window(window), _frame(frame), _contents(contents), _options(std::move(options))
{
}

// The filter installed is the window, as this class is no QObject; the window's eventFilter has to
// pass the events on to filter.
void FramelessFrame::attach(TitleBar* titleBar)
{
    _titleBar = titleBar;
    for (QWidget* widget : {static_cast<QWidget*>(_frame), _contents}) {
        // Without tracking, moves arrive only while a button is down, and the cursor could not
        // change on hovering.
        widget->setMouseTracking(true);
        widget->installEventFilter(_window);
    }
}

void FramelessFrame::detach()
{
    _frame->removeEventFilter(_window);
    _contents->removeEventFilter(_window);
}

// The frame's moves, presses and releases are consumed, while the contents' Enter is merely
// observed and still reaches them.
bool FramelessFrame::filter(QObject* watched, QEvent* event)
{
    if (watched == _frame) {
        switch (event->type()) {
        case QEvent::MouseMove:
            mouseMove(static_cast<QMouseEvent*>(event));
            return true;
        case QEvent::MouseButtonPress:
            mousePress(static_cast<QMouseEvent*>(event));
            return true;
        case QEvent::MouseButtonRelease:
            mouseRelease();
            return true;
        default:
            return false;
        }
    }
    // Once the pointer is over the contents, the frame gets no more hover moves, so the resize
    // cursor and the caught edges are cleared here.
    if (watched == _contents && event->type() == QEvent::Enter) {
        if (_frame->cursor().shape() != Qt::ArrowCursor)
            _frame->setCursor(Qt::ArrowCursor);
        _edges = {};
    }
    return false;
}

void FramelessFrame::mouseMove(QMouseEvent* event)
{
    if (isMaximised())
        return;
    if (_resizing)
        resizeByBorders(event);
    else
        hover(event);
}

// Does not test the position itself: the edges are those that the last hover caught. Another
// button, or a press with no edge caught, leaves _resizing false.
void FramelessFrame::mousePress(QMouseEvent* event)
{
    _pressPosition = event->globalPosition().toPoint();
    _storedGeometry = _window->geometry();
    _resizing = event->button() == Qt::LeftButton && anyEdge();
}

void FramelessFrame::mouseRelease()
{
    _resizing = false;
}

// Covers both this class's own maximising and a window state set through Qt.
bool FramelessFrame::isMaximised() const
{
    return _maximised || _window->isMaximized();
}

void FramelessFrame::showMaximised()
{
    // Saved before setGeometry below replaces it. Call this from the normal state, or the filled
    // rectangle becomes the one to return to.
    _storedGeometry = _window->geometry();
    _titleBar->setMaximized(true);
    _frame->setStyleSheet(maximisedStyle);
    repolish(_frame);
    _maximised = true;
    // A window has no handle until its native window exists; the primary screen stands in then.
    QScreen* screen = _window->windowHandle() ? _window->windowHandle()->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    _window->setGeometry(screen->availableGeometry());
}

void FramelessFrame::showNormal()
{
    _titleBar->setMaximized(false);
    _frame->setStyleSheet(ShadowMargin::isTranslucent(_window) ? shadowStyle
                                                               : QLatin1String(ShadowMargin::opaqueFrameStyle()));
    repolish(_frame);
    _window->setGeometry(_storedGeometry);
    _maximised = false;
}

void FramelessFrame::toggleMaximised()
{
    if (_maximised)
        showNormal();
    else
        showMaximised();
}

// The vector is press less pointer, so subtracting it moves the window after the pointer: from
// (100, 50), a vector of (-3, 2) leads to (103, 48). A maximised window is first restored, and
// this call does not move it further.
void FramelessFrame::drag(QVector2D dirVector)
{
    if (!_maximised) {
        const QPoint position = _window->pos();
        if (_options.dragRounding == DragRounding::Vector)
            _window->move(DialogPlacement::dragged(position, dirVector));
        else
            _window->move(qRound(position.x() - dirVector.x()), qRound(position.y() - dirVector.y()));
        return;
    }
    // The bar keeps the grabbed point at the same share of the narrower window.
    const QVector2D press = _titleBar->pressPosition();
    // Read before showNormal, which changes the width.
    const float before = static_cast<float>(_window->width());
    showNormal();
    const float after = static_cast<float>(_window->width());
    _titleBar->setPressPosition(QVector2D((1.0f - after / before) * press.x(), press.y()));
}

// In a frame 400 wide, x from 0 to 5 catches the left edge and x from 394 to 399 the right one.
// With LeftAndRight, the top and bottom flags are left untouched.
void FramelessFrame::hover(QMouseEvent* event)
{
    const int x = static_cast<int>(event->position().x());
    const int y = static_cast<int>(event->position().y());
    _edges.left = std::abs(x) <= resizeBand;
    _edges.right = std::abs(x - (_frame->width() - 1)) <= resizeBand;
    if (_options.borders == Borders::All) {
        _edges.top = std::abs(y) <= resizeBand;
        _edges.bottom = std::abs(y - (_frame->height() - 1)) <= resizeBand;
    }
    _frame->setCursor(edgeCursor(_edges));
}

// Works in steps: after a change is applied, the new geometry and pointer position become the base
// for the next move. When no geometry comes back the base stays, so small moves add up instead of
// being lost.
void FramelessFrame::resizeByBorders(QMouseEvent* event)
{
    const QPoint delta = movingPosition(event) - _pressPosition;
    const std::optional<QRect> geometry =
        DialogPlacement::resizedByBorders(_storedGeometry, delta, _edges, _window->minimumSize(), resizeBand);
    if (!geometry)
        return;
    _window->setGeometry(*geometry);
    _storedGeometry = *geometry;
    _pressPosition = event->globalPosition().toPoint();
}

// A coordinate of 10.7 gives 11 when rounded and 10 when truncated.
QPoint FramelessFrame::movingPosition(const QMouseEvent* event) const
{
    const QPointF position = event->globalPosition();
    if (_options.movingPointer == MovingPointer::Rounded)
        return position.toPoint();
    return QPoint(static_cast<int>(position.x()), static_cast<int>(position.y()));
}

bool FramelessFrame::anyEdge() const
{
    return _edges.left || _edges.right || _edges.top || _edges.bottom;
}
