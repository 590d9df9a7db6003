/*
 * Keeps the rectangle of a visible signature over a page image and turns scene points into its
 * edges, the places of its buttons and at last PDF coordinates. Work begins with setState to
 * readyToBeDrawn and then initialize, which sets the image size; startDraw fixes an anchor,
 * updateDraw spans the rectangle from it, and moveTo, the resize methods and setZoom change it
 * later. These changes lay the buttons out anew through updateButtonPositions, and the hit tests
 * read the stored places. The flags _started and _complete decide whether the two corners may be
 * read.
 */
#include "protocol/visualsignature.h"

#include "core/appexception.h"

#include <QDebug>
#include <QGuiApplication>
#include <QObject>
#include <QRectF>
#include <QScreen>

#include <cmath>
#include <limits>
#include <utility>

namespace {

const double sceneMargin = 15;
// In image units at the current zoom, not in PDF units: the same 50 covers less of the page when
// zoomed in.
const double minimumSide = 50;
// File names are appended directly, so the trailing slash must stay.
const QString imageFolder = QStringLiteral(":/Resources/VisualSignature/");

const char* stateName(VisualSignatureState state)
{
    switch (state) {
    case VisualSignatureState::notRequired:
        return "notRequired";
    case VisualSignatureState::required:
        return "required";
    case VisualSignatureState::readyToBeDrawn:
        return "readyToBeDrawn";
    case VisualSignatureState::isBeingDrawn:
        return "isBeingDrawn";
    case VisualSignatureState::drawn:
        return "drawn";
    case VisualSignatureState::moving:
        return "moving";
    case VisualSignatureState::resizingTopLeft:
        return "resizingTopLeft";
    case VisualSignatureState::resizingTopRight:
        return "resizingTopRight";
    case VisualSignatureState::resizingBottomLeft:
        return "resizingBottomLeft";
    case VisualSignatureState::resizingBottomRight:
        return "resizingBottomRight";
    case VisualSignatureState::clickedApprove:
        return "clickedApprove";
    case VisualSignatureState::clickedNext:
        return "clickedNext";
    case VisualSignatureState::clickedRemove:
        return "clickedRemove";
    case VisualSignatureState::approved:
        return "approved";
    }
    // The switch has no default, so a compiler can warn about a state added without a name; this
    // line serves values outside the enum.
    return "unknown";
}

// Whole units through a 32-bit integer, saturating where a plain cast would overflow.
int toInt32(double value)
{
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// Cuts toward zero, so 87.9 becomes 87 and -89.7 becomes -89.
double trunc32(double value)
{
    return toInt32(value);
}

// Halves round away from zero: 12.5 becomes 13.
int round32(double value)
{
    return toInt32(std::round(value));
}

QPointF toImage(QPointF scenePos)
{
    return scenePos - QPointF(sceneMargin, sceneMargin);
}

// The span of the given length centred on the centre, pushed inside [0, limit]; one longer than the
// limit ends at the limit.
std::pair<double, double> centredInside(double centre, double length, double limit)
{
    // With length 60 and limit 500, a centre of 10 gives -20 and is pushed to 0..60, while a
    // centre of 490 gives 460..520 and is pushed back to 440..500.
    double low = centre - length * 0.5;
    double high;
    if (low < 0) {
        low = 0;
        high = length;
    } else {
        high = centre + length * 0.5;
    }
    if (high > limit) {
        low = limit - length;
        high = limit;
    }
    return {low, high};
}

// Builds the button anew from its images but carries the old position over, since a new button
// would otherwise sit at the origin until the next layout.
VisualSignatureButton loadButton(const VisualSignatureButton& old, const QString& image, const QString& disabledImage)
{
    VisualSignatureButton button(imageFolder + image, imageFolder + disabledImage);
    button.setPosition(old.getPosition());
    return button;
}

const QString unexpectedState = QStringLiteral("Unexpected state of visual signature!");

}

VisualSignature::VisualSignature() = default;

VisualSignatureState VisualSignature::getState() const
{
    return _state;
}

// Checks the move only for the targets notRequired (never allowed), required, readyToBeDrawn and
// approved; the drawing, moving, resizing and clicked states can be entered from any state. The
// drawing methods do not look at the state, so callers must keep the two in step.
void VisualSignature::setState(VisualSignatureState state)
{
    _previousState = _state;
    bool allowed = true;
    switch (state) {
    case VisualSignatureState::notRequired:
        throw AppException(QStringLiteral("Explicitly seting this state is prohibited"), PENVORA_SITE,
                           AppException::defaultGeneralMessage());
    case VisualSignatureState::required:
        // Asking for required a second time also throws, because only notRequired leads here.
        allowed = _state == VisualSignatureState::notRequired;
        break;
    case VisualSignatureState::readyToBeDrawn:
        allowed = _state == VisualSignatureState::required || _state == VisualSignatureState::isBeingDrawn
                  || _state == VisualSignatureState::drawn || _state == VisualSignatureState::approved;
        break;
    case VisualSignatureState::approved:
        allowed = _state == VisualSignatureState::drawn;
        break;
    default:
        break;
    }
    if (!allowed)
        throw AppException(unexpectedState, PENVORA_SITE, AppException::defaultGeneralMessage());
    qDebug().noquote() << "VS -"
                       << "Changing state from" << stateName(_state) << "to" << stateName(state);
    _state = state;
}

// Swaps the two states without the checks of setState, so a second call undoes the first.
void VisualSignature::restorePreviousState()
{
    std::swap(_state, _previousState);
}

// Needs the state readyToBeDrawn and throws otherwise. Height and width are the page image's size
// at zoom 1: a width of 600 at zoom 1.5 makes an image 900 wide. The edges are not reset, but with
// both flags down getTopLeft and getBottomRight refuse to give them out.
void VisualSignature::initialize(int page, double zoom, int height, int width)
{
    if (_state != VisualSignatureState::readyToBeDrawn)
        throw AppException(unexpectedState, PENVORA_SITE, AppException::defaultGeneralMessage());
    _page = page;
    _started = false;
    _complete = false;
    _zoom = zoom;
    // The size of the button images in their own pixels; getControlScale brings it down to scene
    // units.
    _iconSize = QSize(450, 450);
    _imageHeight = height * zoom;
    _imageWidth = width * zoom;
    // The move, resize and remove buttons have no separate disabled picture, so the same file is
    // given twice; approve and next have one.
    _move = loadButton(_move, QStringLiteral("move.png"), QStringLiteral("move.png"));
    _resizeTopLeft =
        loadButton(_resizeTopLeft, QStringLiteral("resize-topleft.png"), QStringLiteral("resize-topleft.png"));
    _resizeBottomLeft =
        loadButton(_resizeBottomLeft, QStringLiteral("resize-bottomleft.png"), QStringLiteral("resize-bottomleft.png"));
    _resizeTopRight =
        loadButton(_resizeTopRight, QStringLiteral("resize-topright.png"), QStringLiteral("resize-topright.png"));
    _resizeBottomRight = loadButton(_resizeBottomRight, QStringLiteral("resize-bottomright.png"),
                                    QStringLiteral("resize-bottomright.png"));
    _remove = loadButton(_remove, QStringLiteral("remove.png"), QStringLiteral("remove.png"));
    _approve = loadButton(_approve, QStringLiteral("approve.png"), QStringLiteral("approveDisabled.png"));
    _next = loadButton(_next, QStringLiteral("next.png"), QStringLiteral("nextDisabled.png"));
    // Makes the two states equal, so restorePreviousState right after this changes nothing.
    _previousState = _state;
}

// The pointer is to a member, as with the seven getters below: it lives as long as this object,
// and initialize replaces the button's contents in place.
VisualSignatureButton* VisualSignature::getMoveButton()
{
    return &_move;
}

VisualSignatureButton* VisualSignature::getResizeTopLeftButton()
{
    return &_resizeTopLeft;
}

VisualSignatureButton* VisualSignature::getResizeBottomLeftButton()
{
    return &_resizeBottomLeft;
}

VisualSignatureButton* VisualSignature::getResizeTopRightButton()
{
    return &_resizeTopRight;
}

VisualSignatureButton* VisualSignature::getResizeBottomRightButton()
{
    return &_resizeBottomRight;
}

VisualSignatureButton* VisualSignature::getRemoveButton()
{
    return &_remove;
}

VisualSignatureButton* VisualSignature::getApproveButton()
{
    return &_approve;
}

VisualSignatureButton* VisualSignature::getNextButton()
{
    return &_next;
}

bool VisualSignature::isOverMoveButton(QPointF scenePos) const
{
    return isOverButton(_move, scenePos);
}

bool VisualSignature::isOverResizeTopLeftButton(QPointF scenePos) const
{
    return isOverButton(_resizeTopLeft, scenePos);
}

bool VisualSignature::isOverResizeTopRightButton(QPointF scenePos) const
{
    return isOverButton(_resizeTopRight, scenePos);
}

bool VisualSignature::isOverResizeBottomLeftButton(QPointF scenePos) const
{
    return isOverButton(_resizeBottomLeft, scenePos);
}

bool VisualSignature::isOverResizeBottomRightButton(QPointF scenePos) const
{
    return isOverButton(_resizeBottomRight, scenePos);
}

bool VisualSignature::isOverRemoveButton(QPointF scenePos) const
{
    return isOverButton(_remove, scenePos);
}

bool VisualSignature::isOverApproveButton(QPointF scenePos) const
{
    return isOverButton(_approve, scenePos);
}

bool VisualSignature::isOverNextButton(QPointF scenePos) const
{
    return isOverButton(_next, scenePos);
}

// The button's stored position is the top-left corner of its square. The side is derived from the
// icon size as it is drawn: 450 / 18 gives 25 units at a pixel ratio of 1, and 450 / 9 gives 50 at
// a ratio of 2. Points on the border count as inside.
bool VisualSignature::isOverButton(VisualSignatureButton button, QPointF scenePos) const
{
    applyZoomRule();
    const double controlScale = getControlScale();
    const QSizeF side(round32(_iconSize.width() / controlScale), round32(_iconSize.height() / controlScale));
    const QRectF square(toImage(button.getPosition()), side);
    return square.contains(toImage(scenePos));
}

bool VisualSignature::isOverControlButton(QPointF scenePos) const
{
    return isOverRemoveButton(scenePos) || isOverNextButton(scenePos) || isOverApproveButton(scenePos);
}

bool VisualSignature::isOverResizeOrMoveButton(QPointF scenePos) const
{
    return isOverMoveButton(scenePos) || isOverResizeTopLeftButton(scenePos) || isOverResizeTopRightButton(scenePos)
           || isOverResizeBottomLeftButton(scenePos) || isOverResizeBottomRightButton(scenePos);
}

// Throws when there is no primary screen, and so do the hit tests and the button layout, which
// need its pixel ratio.
QScreen* VisualSignature::getScreen()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        const QString message = QObject::tr("ArgumentNull").arg(QStringLiteral("screen"));
        qCritical().noquote() << "VS -" << message;
        throw AppException(message, PENVORA_SITE, AppException::defaultGeneralMessage());
    }
    return screen;
}

double VisualSignature::GetScreenPixelRatio()
{
    return getScreen()->devicePixelRatio();
}

// The divisor from icon pixels to scene units. It shrinks as the pixel ratio grows, so buttons
// take more scene units on a denser screen.
double VisualSignature::getControlScale()
{
    return 18 / getScreen()->devicePixelRatio();
}

double VisualSignature::getButtonSpace()
{
    return 3 * getScreen()->devicePixelRatio();
}

void VisualSignature::applyZoomRule() const
{
    if (_zoom == 0)
        _zoom = 1;
}

// Accepts a point on the image or its border and makes it the anchor. A point outside returns
// false and leaves the old edges, but the drawing no longer counts as started. The right and
// bottom edges are set only by updateDraw.
bool VisualSignature::startDraw(QPointF scenePos)
{
    applyZoomRule();
    _started = false;
    _complete = false;
    const QPointF p = toImage(scenePos);
    if (p.x() > _imageWidth || p.x() < 0 || p.y() > _imageHeight || p.y() < 0)
        return false;
    _left = p.x();
    _top = p.y();
    _anchor = p;
    _started = true;
    return true;
}

// The result is in image coordinates, with the margin already removed. On an 800 by 600 image the
// scene point (900, 10) becomes (885, -5) and then (800, 0).
QPointF VisualSignature::clampToImage(QPointF scenePos) const
{
    applyZoomRule();
    QPointF p = toImage(scenePos);
    if (p.x() > _imageWidth)
        p.setX(_imageWidth);
    if (p.x() < 0)
        p.setX(0);
    if (p.y() > _imageHeight)
        p.setY(_imageHeight);
    if (p.y() < 0)
        p.setY(0);
    return p;
}

// Spans the rectangle between the anchor and the clamped point, so a drag beyond the image stops
// at its border. Returns false without a successful startDraw.
bool VisualSignature::updateDraw(QPointF scenePos)
{
    _complete = false;
    if (!_started)
        return false;
    const QPointF corner = clampToImage(scenePos);
    _right = corner.x();
    _bottom = corner.y();
    // Start again from the anchor, because an earlier call of the same drag may have swapped the
    // edges.
    _left = _anchor.x();
    _top = _anchor.y();
    // Dragging up or left: the anchor becomes the far corner, in whole units.
    const double oldLeft = _left;
    // Copies are needed because the branches overwrite the edges they still have to read. Anchor
    // (100, 100) dragged to (40, 30) gives left 40, top 30, right 100 and bottom 100.
    const double oldTop = _top;
    const double oldRight = _right;
    const double oldBottom = _bottom;
    if (oldLeft > oldRight && oldTop > oldBottom) {
        _left = oldRight;
        _top = oldBottom;
        _right = trunc32(oldLeft);
        _bottom = trunc32(oldTop);
    } else if (oldLeft > oldRight) {
        _left = oldRight;
        _right = trunc32(oldLeft);
    } else if (oldTop > oldBottom) {
        _top = oldBottom;
        _bottom = trunc32(oldTop);
        _left = trunc32(oldLeft);
        _right = trunc32(oldRight);
    }
    // Truncation lets a small overlap pass: going back from 10.7 to 10.2 gives left 10.2 and right
    // 10, and the difference of -0.2 counts as 0.
    if (trunc32(_right - _left) < 0 || trunc32(_bottom - _top) < 0)
        return false;
    if (_right > _imageWidth || _right < 0 || _bottom > _imageHeight || _bottom < 0)
        return false;
    _complete = true;
    updateButtonPositions();
    return true;
}

// Both sides must be longer than the minimum; exactly 50 does not count.
bool VisualSignature::isBigEnough() const
{
    return _started && _complete && _top + minimumSide < _bottom && minimumSide + _left < _right;
}

// The red picture is also chosen while no rectangle is complete.
QPixmap VisualSignature::getAreaPixmap() const
{
    return QPixmap(imageFolder + (isBigEnough() ? QStringLiteral("area.png") : QStringLiteral("areared.png")));
}

// Centres the rectangle on the point, keeps its size and pushes it back inside the image on each
// axis separately.
void VisualSignature::moveTo(QPointF scenePos)
{
    applyZoomRule();
    // The flags stay down until the layout is done, so if that throws for want of a screen, the
    // corners cannot be read.
    _started = false;
    _complete = false;
    const QPointF p = toImage(scenePos);
    const auto [left, right] = centredInside(p.x(), _right - _left, _imageWidth);
    const auto [top, bottom] = centredInside(p.y(), _bottom - _top, _imageHeight);
    _left = left;
    _right = right;
    _top = top;
    _bottom = bottom;
    updateButtonPositions();
    _started = true;
    _complete = true;
}

void VisualSignature::resizeTopLeft(QPointF scenePos)
{
    resizeCorner(scenePos, true, true);
}

void VisualSignature::resizeTopRight(QPointF scenePos)
{
    resizeCorner(scenePos, false, true);
}

void VisualSignature::resizeBottomLeft(QPointF scenePos)
{
    resizeCorner(scenePos, true, false);
}

void VisualSignature::resizeBottomRight(QPointF scenePos)
{
    resizeCorner(scenePos, false, false);
}

// The opposite edges stay fixed and set the limit. With the right edge at 300, pulling the left
// one to 270 fails the test, as 270 + 50 is beyond 300, and left becomes 250.
void VisualSignature::resizeCorner(QPointF scenePos, bool leftEdge, bool topEdge)
{
    applyZoomRule();
    const QPointF q = clampToImage(scenePos);
    if (leftEdge)
        _left = q.x() + minimumSide >= _right ? _right - minimumSide : q.x();
    else
        _right = q.x() - minimumSide <= _left ? _left + minimumSide : q.x();
    if (topEdge)
        _top = q.y() + minimumSide >= _bottom ? _bottom - minimumSide : q.y();
    else
        _bottom = q.y() - minimumSide <= _top ? _top + minimumSide : q.y();
    _started = false;
    _complete = false;
    updateButtonPositions();
    _started = true;
    _complete = true;
}

// Returns false when the zoom is already the current one.
bool VisualSignature::setZoom(double zoom)
{
    if (zoom == _zoom)
        return false;
    const double oldZoom = _zoom;
    _zoom = zoom;
    // The image is brought back to zoom 1 and scaled anew, and each edge keeps its share of it:
    // going from zoom 1 to 2 with an image 800 wide, left 200 becomes 200 / 800 * 1600 = 400.
    const double width = _imageWidth / oldZoom * zoom;
    const double height = _imageHeight / oldZoom * zoom;
    _left = _left / _imageWidth * width;
    _right = _right / _imageWidth * width;
    _top = _top / _imageHeight * height;
    _bottom = _bottom / _imageHeight * height;
    // The old size must last until here, since the edges above are divided by it.
    _imageWidth = width;
    _imageHeight = height;
    updateButtonPositions();
    return true;
}

// Stores each button's top-left corner in scene coordinates, hence the margin added to every one.
// It must run after any change of the edges, or the hit tests answer for the old rectangle.
void VisualSignature::updateButtonPositions()
{
    applyZoomRule();
    const int iconWidth = _iconSize.width();
    const int iconHeight = _iconSize.height();
    const double width = _right - _left;
    const double height = _bottom - _top;
    const double middle = _top + trunc32(height * 0.5);
    const double m = sceneMargin;
    // The screen metrics are read anew for every button.
    const auto half = [&] { return (iconWidth / 2) / getControlScale(); };

    _move.setPosition(QPointF(_left + trunc32(width * 0.5 - (iconWidth / 2) / getControlScale()) + m,
                              _top + trunc32(height * 0.5 - (iconHeight / 2) / getControlScale()) + m));
    // Half a button, 225 / 18 = 12.5 at a pixel ratio of 1, is taken off so that each handle is
    // centred on its corner.
    double h = half();
    _resizeTopLeft.setPosition(QPointF(_left - h + m, _top - h + m));
    h = half();
    // The far edge is reached from the near one by a whole number of units: top 10.5 and bottom
    // 100.2 give 10.5 + 89 = 99.5.
    _resizeBottomLeft.setPosition(QPointF(_left - h + m, _top - trunc32(_top - _bottom) - h + m));
    h = half();
    _resizeTopRight.setPosition(QPointF(_left - trunc32(_left - _right) - h + m, _top - h + m));
    h = half();
    _resizeBottomRight.setPosition(QPointF(_right - h + m, _bottom - h + m));

    // The three controls stand in a column right of the rectangle, around its middle. At a pixel
    // ratio of 1 the space is 3 and a button 25 high: approve starts 40.5 above the middle, remove
    // 12.5 above and next 15.5 below, which leaves gaps of 3.
    double space = getButtonSpace();
    _approve.setPosition(
        QPointF(_right + 2.5 * space + m, middle - iconHeight * 1.5 / getControlScale() + trunc32(-space) + m));
    space = getButtonSpace();
    _remove.setPosition(QPointF(_right + 2.5 * space + m, middle - (iconHeight / 2) / getControlScale() + m));
    space = getButtonSpace();
    _next.setPosition(
        QPointF(_right + 2.5 * space + m, middle + iconHeight * 0.5 / getControlScale() + trunc32(space) + m));
}

// Available from the first point of a drawing on; when it returns false, the output is left
// untouched.
bool VisualSignature::getTopLeft(QPointF* out) const
{
    applyZoomRule();
    if (!_started)
        return false;
    *out = QPointF(_left + sceneMargin, _top + sceneMargin);
    return true;
}

// Unlike the top-left corner, this one needs a complete rectangle, so it is refused between
// startDraw and the first successful updateDraw.
bool VisualSignature::getBottomRight(QPointF* out) const
{
    applyZoomRule();
    if (!_complete)
        return false;
    *out = QPointF(_right + sceneMargin, _bottom + sceneMargin);
    return true;
}

// Gives the top-left corner without asking whether a drawing has started.
QPointF VisualSignature::getPosition() const
{
    applyZoomRule();
    return QPointF(_left + sceneMargin, _top + sceneMargin);
}

int VisualSignature::getPage() const
{
    return _page;
}

// The zoom cancels out, so the result does not depend on how large the page is shown. It needs an
// image size and a zoom other than 0.
PositionInPdfUserUnits VisualSignature::toPdfUserUnits() const
{
    // Image pixels per user unit at zoom 1 (96 / 72 dots per inch, taken as 1.333).
    const double unit = 1.333 * _zoom;
    const double pageWidth = _imageWidth / unit;
    const double pageHeight = _imageHeight / unit;
    PositionInPdfUserUnits position;
    position.x1 = (_left / _imageWidth) * pageWidth;
    position.x2 = (_right / _imageWidth) * pageWidth;
    // PDF measures y upwards from the bottom of the page, so the top edge gets the larger value:
    // on an image 1333 high at zoom 1 the page is 1000 units, and a top of 133.3 becomes 900.
    position.y1 = pageHeight - (_top / _imageHeight) * pageHeight;
    position.y2 = pageHeight - (_bottom / _imageHeight) * pageHeight;
    return position;
}
