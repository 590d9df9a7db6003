#pragma once

#include "core/penvoraglobal.h"
#include "ui/dialogplacement.h"

#include <QPoint>
#include <QRect>
#include <QVector2D>

class QEvent;
class QFrame;
class QMouseEvent;
class QObject;
class QWidget;
class TitleBar;

// The frame of a frameless window: over the frame's border band the pointer shows a resize cursor and
// a left press drags the borders it caught; the title bar's drag moves the window; maximised, the
// window fills its screen's free area with a plain line for a frame, and a drag brings it back to
// normal first. The window owns one, hands it its parts, and routes its event filter and slots here.
class PENVORA_EXPORT FramelessFrame
{
public:
    // Which borders the pointer can grab.
    enum class Borders { LeftAndRight, All };
    // How the pointer's position is read while a border follows it; a press is always rounded.
    enum class MovingPointer { Truncated, Rounded };
    // What a title-bar drag rounds: the new position, or the drag's vector before it is taken off.
    enum class DragRounding { Position, Vector };

    struct Options
    {
        Borders borders = Borders::All;
        MovingPointer movingPointer = MovingPointer::Truncated;
        DragRounding dragRounding = DragRounding::Position;
    };

    // frame holds the window's contents (mainWindowWidget) inside its shadow margin.
    FramelessFrame(QWidget* window, QFrame* frame, QWidget* contents, Options options);

    // Takes over the frame's mouse events and the contents' Enter; call once the title bar exists.
    void attach(TitleBar* titleBar);
    // Stops watching, for a window whose children outlive its form.
    void detach();
    // The window's event filter: true when the event was the frame's and is consumed.
    bool filter(QObject* watched, QEvent* event);

    void mouseMove(QMouseEvent* event);
    void mousePress(QMouseEvent* event);
    void mouseRelease();

    bool isMaximised() const;
    void showMaximised();
    void showNormal();
    void toggleMaximised();
    // The title bar's drag by its press position less the pointer's.
    void drag(QVector2D dirVector);

private:
    void hover(QMouseEvent* event);
    void resizeByBorders(QMouseEvent* event);
    QPoint movingPosition(const QMouseEvent* event) const;
    bool anyEdge() const;

    QWidget* _window;
    QFrame* _frame;
    QWidget* _contents;
    TitleBar* _titleBar = nullptr;
    Options _options;
    // The borders under the pointer, which a left press grabs.
    DialogPlacement::Borders _edges;
    bool _resizing = false;
    bool _maximised = false;
    QPoint _pressPosition;
    QRect _storedGeometry;
};
