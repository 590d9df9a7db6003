/*
 * Shows one page image in a graphics scene with zoom and overlaid page buttons, and lets the user
 * draw, move, resize and approve a signature rectangle on it. setImage builds the scene from the
 * page and the document's signature, and setZoom then scales and places the page. Mouse events
 * drive the signature's state, which is kept in the document, while a timer makes the rectangle
 * follow the cursor during a drag. Changes are announced by signals. Handlers can run nested event
 * loops, so mouse events that arrive meanwhile are queued and replayed in order.
 */
#include "ui/widgets/graphicsimageviewer.h"

#include "core/appexception.h"
#include "core/boundary.h"
#include "protocol/docitem.h"
#include "protocol/visualsignature.h"
#include "ui/mainwindow.h"
#include "ui/msgbox.h"
#include "protocol/uitheme.h"
#include "ui/themeicons.h"

#include <QCursor>
#include <QDebug>
#include <QFontMetrics>
#include <QGraphicsPixmapItem>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>

#include <memory>
#include <utility>

namespace {

// Gap on each side of the page in scene units, the same at every zoom.
const double sceneMargin = 15;
// Milliseconds between two steps of a rectangle that follows the pointer, about eleven steps a
// second.
const int drawingInterval = 90;

// Logged and thrown where a needed object is missing.
AppException argumentNull(const QString& argument, const QString& file, unsigned long line, const QString& function)
{
    // The exception is returned rather than thrown, so the throw stands at the call, where
    // PENVORA_SITE supplies the place.
    const QString message = QObject::tr("ArgumentNull").arg(argument);
    qCritical().noquote() << "VS -" << message;
    return AppException(message, file, line, function, AppException::defaultGeneralMessage());
}

// Style sheet rules that select by a dynamic property are matched when a widget is polished, so a
// changed property shows only after this.
void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

// States between the press on a control and its release.
bool isClicked(VisualSignatureState state)
{
    return state == VisualSignatureState::clickedApprove || state == VisualSignatureState::clickedNext
           || state == VisualSignatureState::clickedRemove;
}

// States in which the timer changes an existing rectangle. Drawing a new one also needs the timer
// but is not among them, so callers test isBeingDrawn separately.
bool isResizingOrMoving(VisualSignatureState state)
{
    switch (state) {
    case VisualSignatureState::moving:
    case VisualSignatureState::resizingTopLeft:
    case VisualSignatureState::resizingTopRight:
    case VisualSignatureState::resizingBottomLeft:
    case VisualSignatureState::resizingBottomRight:
        return true;
    default:
        return false;
    }
}

}

// The page buttons are children of the view and not scene items, so they stay in place while the
// page scrolls. Both start disabled and hidden until the setters enable them.
GraphicsImageViewer::GraphicsImageViewer(QWidget* parent)
    : QGraphicsView(parent), _scene(new QGraphicsScene(viewport())), _previousPageButton(new QPushButton(this)),
      _nextPageButton(new QPushButton(this))
{
    resetTransform();
    const qreal ratio = getPixelRatio();
    // Makes one scene unit one device pixel: at a ratio of 2 the view draws it half a logical
    // pixel wide, so a page image is not blown up on a dense screen.
    setTransform(QTransform::fromScale(1 / ratio, 1 / ratio), false);

    setScene(_scene);
    setAlignment(Qt::AlignCenter);
    setFrameStyle(0);

    const QString theme = UiTheme::path();
    connect(_previousPageButton, &QPushButton::clicked, this, &GraphicsImageViewer::previousPage);
    _previousPageButton->setProperty("styling", QStringLiteral("graphicsViewButton"));
    _previousPageButton->setStyleSheet(QStringLiteral("QPushButton:hover { image: url(") + theme
                                       + QStringLiteral("/previousBig); }"));
    _previousPageButton->setEnabled(false);
    _previousPageButton->hide();

    connect(_nextPageButton, &QPushButton::clicked, this, &GraphicsImageViewer::nextPage);
    _nextPageButton->setProperty("styling", QStringLiteral("graphicsViewButton"));
    _nextPageButton->setStyleSheet(QStringLiteral("QPushButton:hover { image: url(") + theme
                                   + QStringLiteral("/nextBig); }"));
    _nextPageButton->setEnabled(false);
    _nextPageButton->hide();

    connect(this, &QObject::objectNameChanged, this, &GraphicsImageViewer::objectNameChanged);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &GraphicsImageViewer::verticalScrollbarValueChanged);
    // Single shot: it ends the highlight of the page buttons half a second after the last call
    // that started it.
    _hideTimer.setInterval(500);
    _hideTimer.setSingleShot(true);
    connect(&_hideTimer, &QTimer::timeout, this, &GraphicsImageViewer::hidePageBtns);
    connect(&_drawingTimer, &QTimer::timeout, this, &GraphicsImageViewer::updateVisualSignature);

    _currentDocument = nullptr;
    setAttribute(Qt::WA_MouseTracking);
}

// Replaces the whole scene. The new page item starts at scale 1 with no offset, so setZoom has to
// follow for the current zoom and margin to apply. A null document throws before anything is
// changed.
void GraphicsImageViewer::setImage(const QImage& image, DocItem* document)
{
    if (!document)
        throw argumentNull(QStringLiteral("document"), PENVORA_SITE);
    // clear deletes the scene's items, the page among them, so the pointer is reset at once.
    _scene->clear();
    _shownImage = nullptr;
    DocItem* previous = _currentDocument;
    // Set before displayVisualSignature, which reads the signature through it.
    _currentDocument = document;
    _shownImage = new QGraphicsPixmapItem(QPixmap::fromImage(image));
    _shownImage->setTransformationMode(Qt::SmoothTransformation);
    _scene->addItem(_shownImage);
    displayVisualSignature();
    // Redrawing the same document leaves the cursor alone.
    if (document != previous && _visualSignatureEnabled)
        updateCursor();
}

// Shows an icon with two or three lines of text beside it in place of a page. _shownImage stays
// null, which turns later zooming, cursor changes and fitting into no-ops.
void GraphicsImageViewer::displayUnviewablePage(bool viewOnly)
{
    const qreal ratio = getPixelRatio();
    _scene->clear();
    _shownImage = nullptr;
    applyBackground("graphicsViewBrushPageless");

    struct LabelText
    {
        const char* cascade;
        QString text;
    };
    QList<LabelText> texts = {{"2", QObject::tr("UnviewableIntroText")}, {"3", QObject::tr("UnviewableContentText")}};
    if (!viewOnly)
        texts.append({"3", QObject::tr("UnviewableWarningText")});

    QList<QGraphicsProxyWidget*> proxies;
    int iconSide = 0;
    for (const LabelText& entry : texts) {
        auto* label = new QLabel(entry.text);
        label->setScaledContents(true);
        label->setProperty("cascade", QString::fromLatin1(entry.cascade));
        repolish(label);
        label->setStyleSheet(QStringLiteral("background: transparent;"));
        // The view shrinks the scene by the pixel ratio, so the font is enlarged by it first: 10
        // points become 15 at a ratio of 1.5 and appear as 10. A font sized in pixels reports a
        // point size of -1 and takes the second branch.
        QFont font = label->font();
        if (font.pointSizeF() > 0)
            font.setPointSizeF(font.pointSizeF() * ratio);
        else if (font.pixelSize() > 0)
            font.setPixelSize(qRound(font.pixelSize() * ratio));
        label->setFont(font);
        const QFontMetrics metrics(label->font());
        label->setFixedWidth(metrics.horizontalAdvance(label->text()) + 10);
        // The scene takes over the label through its proxy, so clearing the scene frees it.
        proxies.append(_scene->addWidget(label));
        // The icon is as tall as the lines together with their spacing.
        iconSide += metrics.boundingRect(label->text()).height() + _labelSpacing;
    }

    // Asked for at ratio 1.0, so that the pixmap's pixels match scene units like the label sizes
    // do.
    const QPixmap icon = UiTheme::icon(UiTheme::path() + QStringLiteral("/msgDocUnknown"))
                             .pixmap(QSize(iconSide, iconSide), 1.0, QIcon::Normal, QIcon::Off);
    _scene->addPixmap(icon)->setPos(0, 0);

    const int margin = static_cast<int>(sceneMargin * ratio);
    for (int k = 0; k < proxies.size(); ++k) {
        QGraphicsProxyWidget* proxy = proxies.at(k);
        // Centres line k in the k-th third of the icon's height. With a side of 90 the centres lie
        // at 15, 45 and 75, so labels 20 high start at 5, 35 and 65.
        const double y = (iconSide / 6) - proxy->size().height() / 2 + k * (iconSide / 3);
        proxy->setPos(iconSide + margin, static_cast<int>(y));
    }
    // Two entries are always in the list, so index 1 exists; the third is there only when viewOnly
    // is false.
    double textWidth = proxies.at(1)->size().width();
    if (proxies.size() > 2)
        textWidth = qMax(textWidth, proxies.at(2)->size().width());
    _scene->setSceneRect(0, 0, textWidth + iconSide + margin, iconSide + 2 * margin);
}

void GraphicsImageViewer::enableVisualSignature()
{
    _visualSignatureEnabled = true;
}

// Keeps the value even when no page is shown, but then changes nothing on screen. The zoom must
// not be zero, since the margin is divided by it.
void GraphicsImageViewer::setZoom(double zoom)
{
    _zoom = zoom;
    if (!_shownImage)
        return;
    applyBackground("graphicsViewBrush");
    // The offset is scaled along with the item, so it is divided by the zoom first: at zoom 2 it
    // is 7.5, which is drawn as 15.
    _shownImage->setOffset(sceneMargin / zoom, sceneMargin / zoom);
    _shownImage->setScale(zoom);
    VisualSignature* signature = visualSignature();
    // The signature's own coordinates have to follow the zoom; when it answers true, the update
    // announces the change so that the rectangle can be shown anew.
    if (signature && signature->getState() != VisualSignatureState::notRequired && signature->setZoom(zoom))
        updateVisualSignature();
    // The rectangle's update may have rebuilt the scene with a new page item.
    if (_shownImage) {
        // The scene is the scaled page plus a margin on both sides: a page 600 wide at zoom 2
        // needs 1230.
        const QRectF bounds = _shownImage->boundingRect();
        _scene->setSceneRect(0, 0, bounds.width() * zoom + 2 * sceneMargin, bounds.height() * zoom + 2 * sceneMargin);
    }
    updatePageButtons();
}

void GraphicsImageViewer::resetZoom()
{
    setZoom(1.0);
}

double GraphicsImageViewer::getZoom() const
{
    return _zoom;
}

// Needs a shown page. The viewport is measured in logical pixels and the page in device pixels,
// hence the ratio: a viewport 830 wide, a page 1600 wide and a ratio of 2 give (830 - 30) / 1600 *
// 2 = 1.0.
double GraphicsImageViewer::getFitWidthZoom()
{
    return (viewport()->width() - 2 * sceneMargin) / _shownImage->boundingRect().width() * getPixelRatio();
}

double GraphicsImageViewer::getFitHeightZoom()
{
    return (viewport()->height() - 2 * sceneMargin) / _shownImage->boundingRect().height() * getPixelRatio();
}

void GraphicsImageViewer::zoomToWidth()
{
    if (_shownImage)
        setZoom(getFitWidthZoom());
}

void GraphicsImageViewer::zoomToPage()
{
    // The smaller zoom is the one at which both width and height fit.
    if (_shownImage)
        setZoom(qMin(getFitWidthZoom(), getFitHeightZoom()));
}

// Disabling hides the button at once, whereas enabling does not show it: that waits for
// updatePageButtons to find the scroll bar at its end.
void GraphicsImageViewer::setPreviousPageButtonEnabled(bool enabled)
{
    _previousPageButton->setEnabled(enabled);
    if (!enabled)
        _previousPageButton->hide();
}

void GraphicsImageViewer::setNextPageButtonEnabled(bool enabled)
{
    _nextPageButton->setEnabled(enabled);
    if (!enabled)
        _nextPageButton->hide();
}

void GraphicsImageViewer::scrollToTop()
{
    verticalScrollBar()->setValue(verticalScrollBar()->minimum());
}

void GraphicsImageViewer::scrollToBottom()
{
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// A page that fits the view has equal minimum and maximum, so both ends count as reached and both
// buttons may show.
void GraphicsImageViewer::updatePageButtons()
{
    const QScrollBar* bar = verticalScrollBar();
    showPageButton(_previousPageButton, bar->value() == bar->minimum(), false);
    showPageButton(_nextPageButton, bar->value() == bar->maximum(), true);
}

void GraphicsImageViewer::showPageButton(QPushButton* button, bool inView, bool next)
{
    if (inView) {
        placePageButtons();
        if (button->isEnabled())
            button->show();
        // show does not make the button visible while the view itself is hidden, and then no
        // highlight or timer is started.
        if (button->isVisible())
            setPageButtonStyle(button, true, next);
    } else if (button->isEnabled()) {
        // The style is reset before hiding, so that the button does not come back with an old
        // highlight.
        setPageButtonStyle(button, false, next);
        button->hide();
    }
}

// Needed by hand because the buttons belong to no layout. Both span the view's width less that of
// the vertical scroll bar.
void GraphicsImageViewer::placePageButtons()
{
    const int width = this->width() - verticalScrollBar()->width();
    const QRect previous(0, 0, width, _previousPageButton->height());
    if (_previousPageButton->geometry() != previous)
        _previousPageButton->setGeometry(previous);
    // The horizontal scroll bar shows only while the page is wider than the view: the button sits
    // above it while it is there, else on the view's lower edge.
    const QScrollBar* bar = horizontalScrollBar();
    // isVisibleTo answers for the view even while the view is not on screen yet. In a view 600
    // high, with a button of 40 and a bar of 15, the lower button starts at 545.
    const int barHeight = bar->isVisibleTo(this) ? bar->height() : 0;
    const int nextTop = height() - _nextPageButton->height() - barHeight;
    const QRect next(0, nextTop, width, _nextPageButton->height());
    if (_nextPageButton->geometry() != next)
        _nextPageButton->setGeometry(next);
}

// Highlighted, the button shows its arrow over a pale ground; otherwise it is transparent until
// the pointer is over it.
void GraphicsImageViewer::setPageButtonStyle(QPushButton* button, bool highlighted, bool next)
{
    const QString image = QStringLiteral("image: url(") + UiTheme::path()
                          + (next ? QStringLiteral("/nextBig);") : QStringLiteral("/previousBig);"));
    const QString hover =
        QStringLiteral("QPushButton:hover { ") + image + QStringLiteral("background-color: rgba(255,255,255,96); }");
    if (highlighted) {
        // Starting a running timer begins its interval again, so continued scrolling keeps the
        // highlight up.
        _hideTimer.start();
        button->setStyleSheet(QStringLiteral("QPushButton { ") + image
                              + QStringLiteral("background-color: rgba(255,255,255,160); }") + hover);
    } else {
        button->setStyleSheet(QStringLiteral("QPushButton { background-color: rgba(255,255,255,0); }") + hover);
    }
    repolish(button);
}

// Takes away the highlight but leaves the buttons visible, so they can still be hovered and
// clicked. Passing false also keeps the timer from starting again.
void GraphicsImageViewer::hidePageBtns()
{
    setPageButtonStyle(_nextPageButton, false, true);
    setPageButtonStyle(_previousPageButton, false, false);
}

void GraphicsImageViewer::verticalScrollbarValueChanged(int)
{
    updatePageButtons();
}

// Style sheets can select by object name, so the scroll bar is polished again when the view's name
// changes.
void GraphicsImageViewer::objectNameChanged(const QString&)
{
    QScrollBar* bar = verticalScrollBar();
    if (!bar) {
        qWarning() << "Unable to polish vertical scrollbar in GraphicsImageViewer";
        return;
    }
    repolish(bar);
}

QScreen* GraphicsImageViewer::getScreen()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        throw argumentNull(QStringLiteral("screen"), PENVORA_SITE);
    return screen;
}

qreal GraphicsImageViewer::getPixelRatio()
{
    return getScreen()->devicePixelRatio();
}

// Used as the device pixel ratio of the control images, which keeps their size on screen constant.
// An image 540 pixels wide covers 30 scene units at a screen ratio of 1 and 60 at a ratio of 2,
// where the view halves them to 30 logical pixels.
qreal GraphicsImageViewer::getControlScale()
{
    return 18 / getPixelRatio();
}

qreal GraphicsImageViewer::getButtonSpace()
{
    return 3 / getPixelRatio();
}

// Reads a brush out of the style sheet: the probe widget takes the styling property, is polished,
// and its palette then holds the background. The view's brush is set only when it differs, which
// spares a needless repaint.
void GraphicsImageViewer::applyBackground(const char* styling)
{
    _brushProbe.setProperty("styling", QString::fromLatin1(styling));
    repolish(&_brushProbe);
    const QBrush brush = _brushProbe.palette().brush(QPalette::Current, QPalette::Window);
    if (backgroundBrush() != brush)
        setBackgroundBrush(brush);
}

void GraphicsImageViewer::wheelEvent(QWheelEvent* event)
{
    // With Ctrl alone held, the event is left unaccepted, so that it goes on to the parent widget
    // instead of scrolling.
    if (QGuiApplication::keyboardModifiers() == Qt::ControlModifier)
        event->ignore();
    else
        QGraphicsView::wheelEvent(event);
    // At the end of its range the scroll bar keeps its value and sends no signal, so the buttons
    // are updated here as well.
    updatePageButtons();
}

void GraphicsImageViewer::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    placePageButtons();
}

// Visible-signature editing.

VisualSignature* GraphicsImageViewer::visualSignature() const
{
    return _currentDocument ? _currentDocument->getVisualSignature() : nullptr;
}

// True once the signature has passed the required state, with editing enabled. While it is false,
// the mouse handlers leave their events to QGraphicsView.
bool GraphicsImageViewer::isPlacingVisualSignature() const
{
    if (!_currentDocument || !_visualSignatureEnabled)
        return false;
    const VisualSignatureState state = visualSignature()->getState();
    return state != VisualSignatureState::notRequired && state != VisualSignatureState::required;
}

// True when a finished rectangle exists, including while it is moved, resized or clicked. A
// rectangle still being drawn does not count.
bool GraphicsImageViewer::isVisualSignatureEditable() const
{
    if (!_currentDocument || !_visualSignatureEnabled)
        return false;
    const VisualSignatureState state = visualSignature()->getState();
    return state == VisualSignatureState::drawn || isResizingOrMoving(state) || isClicked(state)
           || state == VisualSignatureState::approved;
}

bool GraphicsImageViewer::isResizingOrMovingVisualSignature() const
{
    return _currentDocument && isResizingOrMoving(visualSignature()->getState());
}

// Reads the cursor's present position and not that of an event, so a timer tick can use it, and a
// replayed event acts where the pointer is now.
QPointF GraphicsImageViewer::cursorScenePos() const
{
    return mapToScene(viewport()->mapFromGlobal(QCursor::pos()));
}

template <typename Work>
void GraphicsImageViewer::keepingStateOnFailure(const char* where, Work&& work)
{
    // Held in a local because the work may switch to another document, and the copy must go back
    // to the one it was taken from.
    DocItem* document = _currentDocument;
    const VisualSignature before = document ? *document->getVisualSignature() : VisualSignature();
    atBoundary(where, std::forward<Work>(work), [&] {
        if (!document)
            return;
        *document->getVisualSignature() = before;
        // The timer has to match the restored state: it runs while a rectangle is drawn, moved or
        // resized and stands still otherwise.
        const VisualSignatureState state = before.getState();
        if (state == VisualSignatureState::isBeingDrawn || isResizingOrMoving(state))
            _drawingTimer.start(drawingInterval);
        else
            _drawingTimer.stop();
    });
}

// Lets one mouse handler run at a time. A handler can enter an event loop, through a message box
// or the processEvents call in updateCursor, and an event arriving there must not change the
// signature halfway through the first one's work.
template <typename Work>
void GraphicsImageViewer::handleMouse(const char* where, QMouseEvent* event, Work&& work)
{
    event->accept();
    if (_handlingMouse) {
        // Cloned because the original belongs to Qt and does not outlive this call.
        _deferredMouse.emplace_back(event->clone());
        return;
    }
    _handlingMouse = true;
    keepingStateOnFailure(where, std::forward<Work>(work));
    _handlingMouse = false;
    replayDeferredMouse();
}

void GraphicsImageViewer::replayDeferredMouse()
{
    // Each deferred event once, in order; one that comes while a replayed one is handled queues behind
    // the others. Posted back to the event loop instead, an event would come round again and again for
    // as long as a handler waits (a box that it shows).
    const QPointer<GraphicsImageViewer> self(this);
    while (self && !_handlingMouse && !_deferredMouse.empty()) {
        // Taken off the queue before it is sent, since handling it calls this method again, which
        // would otherwise send the same event once more. sendEvent does not take ownership, so the
        // pointer frees it.
        const std::unique_ptr<QMouseEvent> next = std::move(_deferredMouse.front());
        _deferredMouse.pop_front();
        // Sent to the viewport, so it passes through the usual mouse handlers, which judge it by
        // the state of that moment.
        QCoreApplication::sendEvent(viewport(), next.get());
    }
}

void GraphicsImageViewer::mousePressEvent(QMouseEvent* event)
{
    if (!isPlacingVisualSignature()) {
        QGraphicsView::mousePressEvent(event);
        return;
    }
    handleMouse(Q_FUNC_INFO, event, [this] { pressWhilePlacing(); });
}

void GraphicsImageViewer::mouseMoveEvent(QMouseEvent* event)
{
    if (!isPlacingVisualSignature()) {
        QGraphicsView::mouseMoveEvent(event);
        return;
    }
    // A move changes just the cursor; the rectangle itself follows on the timer.
    handleMouse(Q_FUNC_INFO, event, [this] { updateCursor(); });
}

void GraphicsImageViewer::mouseReleaseEvent(QMouseEvent* event)
{
    if (!isPlacingVisualSignature()) {
        QGraphicsView::mouseReleaseEvent(event);
        return;
    }
    handleMouse(Q_FUNC_INFO, event, [this] { releaseWhilePlacing(); });
}

// Controls are tested before handles, so a control wins where the two overlap; updateCursor keeps
// the same order. On an approved signature a press on a handle does nothing.
void GraphicsImageViewer::pressWhilePlacing()
{
    VisualSignature* signature = visualSignature();
    const QPointF p = cursorScenePos();
    if (isVisualSignatureEditable() && signature->isOverControlButton(p)) {
        clickVisualSignatureControl(p);
    } else if (isVisualSignatureEditable() && signature->isOverResizeOrMoveButton(p)) {
        if (signature->getState() != VisualSignatureState::approved)
            startResizingOrMovingVisualSignature(p);
    } else if (signature->getState() == VisualSignatureState::readyToBeDrawn) {
        startDrawingVisualSignature(p);
    }
}

// Completes what the press began. A control acts only if the button is released over the same
// control that was pressed; released elsewhere, the click is dropped and the state before it comes
// back.
void GraphicsImageViewer::releaseWhilePlacing()
{
    VisualSignature* signature = visualSignature();
    const QPointF p = cursorScenePos();
    const VisualSignatureState state = signature->getState();
    if (state == VisualSignatureState::isBeingDrawn) {
        finishDrawingVisualSignature(p);
    } else if (signature->isOverControlButton(p) && !isResizingOrMovingVisualSignature() && isClicked(state)) {
        if (state == VisualSignatureState::clickedRemove && signature->isOverRemoveButton(p)) {
            qDebug().noquote() << "VS -"
                               << "Remove clicked";
            // The press replaced the state with a clicked one, so the earlier state must be
            // restored before it can be asked whether the signature was approved.
            signature->restorePreviousState();
            if (signature->getState() == VisualSignatureState::approved)
                emit removeClicked();
            // The old rectangle is discarded and a new one can be drawn straight away.
            signature->setState(VisualSignatureState::readyToBeDrawn);
            initializeVisualSignature();
        } else if (state == VisualSignatureState::clickedNext && signature->isOverNextButton(p)) {
            qDebug().noquote() << "VS -"
                               << "Next clicked";
            signature->restorePreviousState();
            if (signature->getState() == VisualSignatureState::approved) {
                // Leaves at once, skipping the cursor update and the signal at the end.
                emit nextDocThatNeedsVisualSignatureClicked();
                return;
            }
            MsgBox::showInfoWithoutIcon(MainWindow::getWidgetForChildWindows(), QString(),
                                        QObject::tr("VisualSignatureApprovalRequired"));
        } else if (state == VisualSignatureState::clickedApprove && signature->isOverApproveButton(p)) {
            qDebug().noquote() << "VS -"
                               << "Approve clicked";
            signature->restorePreviousState();
            if (signature->getState() == VisualSignatureState::approved) {
                MsgBox::showInfoWithoutIcon(MainWindow::getWidgetForChildWindows(), QString(),
                                            QObject::tr("VisualSignatureAlreadyApproved"));
            } else {
                // Set before the signal, so that its receivers already find the signature
                // approved.
                signature->setState(VisualSignatureState::approved);
                emit approveClicked();
            }
        } else {
            signature->restorePreviousState();
        }
    } else if (isResizingOrMovingVisualSignature()) {
        // Ends a move or resize: the rectangle stays where the last timer step put it.
        signature->setState(VisualSignatureState::drawn);
        _drawingTimer.stop();
    } else if (isClicked(state)) {
        signature->restorePreviousState();
    }
    updateCursor();
    emit visualSignatureDrawn();
}

// Only records which control is pressed; releaseWhilePlacing carries out the action.
void GraphicsImageViewer::clickVisualSignatureControl(QPointF scenePos)
{
    VisualSignature* signature = visualSignature();
    if (signature->isOverRemoveButton(scenePos))
        signature->setState(VisualSignatureState::clickedRemove);
    else if (signature->isOverApproveButton(scenePos))
        signature->setState(VisualSignatureState::clickedApprove);
    else if (signature->isOverNextButton(scenePos))
        signature->setState(VisualSignatureState::clickedNext);
}

void GraphicsImageViewer::initializeVisualSignature()
{
    if (!_shownImage)
        throw argumentNull(QStringLiteral("_shownImage"), PENVORA_SITE);
    // The bounds are the page's unscaled size; the zoom is handed over separately.
    const QRectF bounds = _shownImage->boundingRect();
    visualSignature()->initialize(_currentDocument->getCurrentPage(), _zoom, static_cast<int>(bounds.height()),
                                  static_cast<int>(bounds.width()));
}

void GraphicsImageViewer::startDrawingVisualSignature(QPointF scenePos)
{
    initializeVisualSignature();
    VisualSignature* signature = visualSignature();
    // If the start is refused, the state stays readyToBeDrawn and no timer runs, so the user can
    // press again.
    if (signature->startDraw(scenePos)) {
        signature->setState(VisualSignatureState::isBeingDrawn);
        _drawingTimer.start(drawingInterval);
    }
}

// The size is judged on the rectangle as it stood before the release point is applied. One that is
// too small is reset, and one whose final update fails returns to readyToBeDrawn.
void GraphicsImageViewer::finishDrawingVisualSignature(QPointF scenePos)
{
    _drawingTimer.stop();
    VisualSignature* signature = visualSignature();
    if (signature->isBigEnough()) {
        const bool complete =
            signature->getState() == VisualSignatureState::isBeingDrawn && signature->updateDraw(scenePos);
        signature->setState(complete ? VisualSignatureState::drawn : VisualSignatureState::readyToBeDrawn);
    } else {
        signature->setState(VisualSignatureState::readyToBeDrawn);
        initializeVisualSignature();
    }
}

// Expects the point to be over a handle, which pressWhilePlacing has checked.
void GraphicsImageViewer::startResizingOrMovingVisualSignature(QPointF scenePos)
{
    VisualSignature* signature = visualSignature();
    struct Handle
    {
        bool (VisualSignature::*isOver)(QPointF) const;
        const char* text;
        VisualSignatureState state;
    };
    // Pairs each handle's hit test with the state it starts. The first match wins, so moving goes
    // before resizing where handles overlap.
    static const Handle handles[] = {
        {&VisualSignature::isOverMoveButton, "Visual signature is going to be moved", VisualSignatureState::moving},
        {&VisualSignature::isOverResizeTopLeftButton, "Visual signature is going to be resized to top-left",
         VisualSignatureState::resizingTopLeft},
        {&VisualSignature::isOverResizeTopRightButton, "Visual signature is going to be resized to top-right",
         VisualSignatureState::resizingTopRight},
        {&VisualSignature::isOverResizeBottomLeftButton, "Visual signature is going to be resized to bottom-left",
         VisualSignatureState::resizingBottomLeft},
        {&VisualSignature::isOverResizeBottomRightButton, "Visual signature is going to be resized to bottom-right",
         VisualSignatureState::resizingBottomRight},
    };
    for (const Handle& handle : handles) {
        if ((signature->*handle.isOver)(scenePos)) {
            qDebug().noquote() << "VS -" << handle.text;
            signature->setState(handle.state);
            break;
        }
    }
    // Must follow the state change, because the cursor is chosen by the state.
    setResizingOrMovingCursor();
    _drawingTimer.start(drawingInterval);
}

// One step of the running drag, called by the timer and by setZoom. It works through
// keepingStateOnFailure, so a step that fails puts the signature back as it was before that step.
void GraphicsImageViewer::updateVisualSignature()
{
    keepingStateOnFailure(Q_FUNC_INFO, [this] {
        if (VisualSignature* signature = visualSignature()) {
            const QPointF p = cursorScenePos();
            switch (signature->getState()) {
            case VisualSignatureState::isBeingDrawn:
                // A refused update ends the drawing: the timer stops and the user may start anew.
                if (!signature->updateDraw(p)) {
                    _drawingTimer.stop();
                    signature->setState(VisualSignatureState::readyToBeDrawn);
                }
                break;
            case VisualSignatureState::moving:
                signature->moveTo(p);
                break;
            case VisualSignatureState::resizingTopLeft:
                signature->resizeTopLeft(p);
                break;
            case VisualSignatureState::resizingTopRight:
                signature->resizeTopRight(p);
                break;
            case VisualSignatureState::resizingBottomLeft:
                signature->resizeBottomLeft(p);
                break;
            case VisualSignatureState::resizingBottomRight:
                signature->resizeBottomRight(p);
                break;
            default:
                break;
            }
        }
        // Sent in the other states too, as setZoom relies on it after a change of zoom. Being
        // inside the guarded work, it also covers failures in directly connected receivers.
        emit visualSignatureDrawn();
    });
}

// Picks the cursor by state and position: a pointing hand over controls, an open hand over
// handles, a cross for drawing, and the handle's own picture during a move or resize.
void GraphicsImageViewer::updateCursor()
{
    if (!_shownImage)
        return;
    const VisualSignature* signature = visualSignature();
    const VisualSignatureState state = signature->getState();
    const QPointF p = cursorScenePos();
    if (isVisualSignatureEditable() && !isClicked(state) && !isResizingOrMovingVisualSignature()) {
        // The handles of an approved signature do not respond, so no hand is shown over them.
        if (signature->isOverResizeOrMoveButton(p) && state != VisualSignatureState::approved
            && !signature->isOverControlButton(p))
            viewport()->setCursor(Qt::OpenHandCursor);
        else if (signature->isOverControlButton(p))
            viewport()->setCursor(Qt::PointingHandCursor);
        else
            viewport()->setCursor(Qt::ArrowCursor);
    } else if (state == VisualSignatureState::readyToBeDrawn || state == VisualSignatureState::isBeingDrawn) {
        viewport()->setCursor(Qt::CrossCursor);
    } else if (isResizingOrMovingVisualSignature()) {
        setResizingOrMovingCursor();
    } else if (_visualSignatureEnabled && state > VisualSignatureState::required) {
        viewport()->setCursor(Qt::ArrowCursor);
    } else {
        viewport()->setCursor(Qt::OpenHandCursor);
    }
    viewport()->update();
    // Handles waiting events right here, mouse events included, which is one reason why
    // handleMouse defers them.
    QCoreApplication::processEvents();
}

// Throws without a page and does nothing outside the moving and resizing states.
void GraphicsImageViewer::setResizingOrMovingCursor()
{
    if (!_shownImage)
        throw argumentNull(QStringLiteral("_shownImage"), PENVORA_SITE);
    VisualSignature* signature = visualSignature();
    VisualSignatureButton* handle = nullptr;
    switch (signature->getState()) {
    case VisualSignatureState::moving:
        handle = signature->getMoveButton();
        break;
    case VisualSignatureState::resizingTopLeft:
        handle = signature->getResizeTopLeftButton();
        break;
    case VisualSignatureState::resizingTopRight:
        handle = signature->getResizeTopRightButton();
        break;
    case VisualSignatureState::resizingBottomLeft:
        handle = signature->getResizeBottomLeftButton();
        break;
    case VisualSignatureState::resizingBottomRight:
        handle = signature->getResizeBottomRightButton();
        break;
    default:
        return;
    }
    // A hot spot of -1, -1 means the pixmap's centre. The cursor belongs to the page item, so it
    // goes when the item is deleted.
    _shownImage->setCursor(QCursor(handle->getPixmap(true, true), -1, -1));
}

// Adds the rectangle to the scene if it is finished or being drawn and lies on the page now shown.
// The area goes in before the controls, because later items are painted over earlier ones.
void GraphicsImageViewer::displayVisualSignature()
{
    VisualSignature* signature = visualSignature();
    if (!signature)
        return;
    if (!isVisualSignatureEditable() && signature->getState() != VisualSignatureState::isBeingDrawn)
        return;
    if (_currentDocument->getCurrentPage() != signature->getPage())
        return;
    displayVisualSignatureArea();
    displayVisualSignatureControls();
}

void GraphicsImageViewer::displayVisualSignatureArea()
{
    if (!_shownImage)
        throw argumentNull(QStringLiteral("_shownImage"), PENVORA_SITE);
    const VisualSignature* signature = visualSignature();
    QPointF topLeft;
    QPointF bottomRight;
    signature->getTopLeft(&topLeft);
    signature->getBottomRight(&bottomRight);
    if (_shownImage->scene() != _scene)
        _scene->addItem(_shownImage);
    const QSize size(qRound(bottomRight.x() - topLeft.x()), qRound(bottomRight.y() - topLeft.y()));
    const QPixmap area = signature->getAreaPixmap();
    // Smooth scaling is costly, so the result is reused until the source pixmap or the size
    // changes. The cache key identifies the source; a null result is tried again next time.
    if (area.cacheKey() != _areaImageSource || _areaImage.size() != size || _areaImage.isNull()) {
        _areaImage = area.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        _areaImageSource = area.cacheKey();
    }
    auto* item = new QGraphicsPixmapItem(_areaImage);
    item->setTransformationMode(Qt::SmoothTransformation);
    item->setPos(signature->getPosition());
    _scene->addItem(item);
}

// Controls are left out while one is pressed and during a move or resize, which leaves just the
// area visible.
void GraphicsImageViewer::displayVisualSignatureControls()
{
    if (!isVisualSignatureEditable() || isClicked(visualSignature()->getState()) || isResizingOrMovingVisualSignature())
        return;
    VisualSignature* signature = visualSignature();
    const bool approved = signature->getState() == VisualSignatureState::approved;
    // Only the images drawn now stay kept.
    const QHash<qint64, QPixmap> kept = std::exchange(_controlImages, {});
    const auto display = [&](VisualSignatureButton* control, bool disabled) {
        displayVisualSignatureControl(control, disabled, kept);
    };
    // Approval takes away the five handles, draws approve and remove as disabled and next as
    // enabled; before it, the three are the other way round.
    if (!approved) {
        display(signature->getMoveButton(), false);
        display(signature->getResizeBottomRightButton(), false);
        display(signature->getResizeBottomLeftButton(), false);
        display(signature->getResizeTopRightButton(), false);
        display(signature->getResizeTopLeftButton(), false);
    }
    display(signature->getApproveButton(), approved);
    display(signature->getRemoveButton(), approved);
    display(signature->getNextButton(), !approved);
}

void GraphicsImageViewer::displayVisualSignatureControl(VisualSignatureButton* control, bool disabled,
                                                        const QHash<qint64, QPixmap>& kept)
{
    if (!control)
        throw argumentNull(QStringLiteral("control"), PENVORA_SITE);
    // A key of 0 marks an image that is not kept: it is never inserted below, so the lookup finds
    // nothing and the image is made again.
    const qint64 key = control->imageKey(disabled);
    QPixmap image = kept.value(key);
    // A kept image also has to match the present scale, which changes with the screen's pixel
    // ratio.
    if (image.isNull() || image.devicePixelRatio() != getControlScale()) {
        image = control->getPixmap(false, disabled);
        // The higher the ratio set here, the smaller the image is drawn, without losing any of its
        // pixels.
        image.setDevicePixelRatio(getControlScale());
    }
    if (key != 0)
        _controlImages.insert(key, image);
    auto* item = new QGraphicsPixmapItem(image);
    item->setTransformationMode(Qt::SmoothTransformation);
    item->setPos(control->getPosition());
    _scene->addItem(item);
}
