#pragma once

#include "core/penvoraglobal.h"
#include "protocol/positioninpdfuserunits.h"
#include "protocol/visualsignaturebutton.h"

#include <QPixmap>
#include <QPointF>
#include <QSize>

class QScreen;

enum class VisualSignatureState {
    notRequired = 0,
    required = 1,
    readyToBeDrawn = 2,
    isBeingDrawn = 3,
    drawn = 4,
    moving = 5,
    resizingTopLeft = 6,
    resizingTopRight = 7,
    resizingBottomLeft = 8,
    resizingBottomRight = 9,
    clickedApprove = 10,
    clickedNext = 11,
    clickedRemove = 12,
    approved = 13,
};

// The rectangle of a document's visible signature on one page, with its state and the eight buttons
// drawn around it. Edges and anchor are in image coordinates (the page image at the current zoom);
// every point taken or returned is in scene coordinates, the image placed 15 units from the origin.
class PENVORA_EXPORT VisualSignature
{
public:
    VisualSignature();

    VisualSignatureState getState() const;
    void setState(VisualSignatureState state);
    void restorePreviousState();
    void initialize(int page, double zoom, int height, int width);

    VisualSignatureButton* getMoveButton();
    VisualSignatureButton* getResizeTopLeftButton();
    VisualSignatureButton* getResizeBottomLeftButton();
    VisualSignatureButton* getResizeTopRightButton();
    VisualSignatureButton* getResizeBottomRightButton();
    VisualSignatureButton* getRemoveButton();
    VisualSignatureButton* getApproveButton();
    VisualSignatureButton* getNextButton();

    bool isOverMoveButton(QPointF scenePos) const;
    bool isOverResizeTopLeftButton(QPointF scenePos) const;
    bool isOverResizeTopRightButton(QPointF scenePos) const;
    bool isOverResizeBottomLeftButton(QPointF scenePos) const;
    bool isOverResizeBottomRightButton(QPointF scenePos) const;
    bool isOverRemoveButton(QPointF scenePos) const;
    bool isOverApproveButton(QPointF scenePos) const;
    bool isOverNextButton(QPointF scenePos) const;
    bool isOverButton(VisualSignatureButton button, QPointF scenePos) const;
    bool isOverControlButton(QPointF scenePos) const;
    bool isOverResizeOrMoveButton(QPointF scenePos) const;

    static double GetScreenPixelRatio();
    static double getControlScale();
    static double getButtonSpace();

    bool startDraw(QPointF scenePos);
    bool updateDraw(QPointF scenePos);
    QPointF clampToImage(QPointF scenePos) const;
    void moveTo(QPointF scenePos);
    void resizeTopLeft(QPointF scenePos);
    void resizeTopRight(QPointF scenePos);
    void resizeBottomLeft(QPointF scenePos);
    void resizeBottomRight(QPointF scenePos);
    bool setZoom(double zoom);
    void updateButtonPositions();
    bool isBigEnough() const;
    QPixmap getAreaPixmap() const;
    bool getTopLeft(QPointF* out) const;
    bool getBottomRight(QPointF* out) const;
    QPointF getPosition() const;
    int getPage() const;
    PositionInPdfUserUnits toPdfUserUnits() const;

private:
    static QScreen* getScreen();
    // A zoom of 0 would divide the scene away; every conversion takes 1 instead, and keeps it.
    void applyZoomRule() const;
    // Moves the left or right and the top or bottom edge to the point, at least 50 from the opposite ones.
    void resizeCorner(QPointF scenePos, bool leftEdge, bool topEdge);

    double _left = 0;
    double _top = 0;
    double _right = 0;
    double _bottom = 0;
    QPointF _anchor;
    bool _started = false;
    bool _complete = false;
    int _page = -1;
    mutable double _zoom = 1.0;
    // Not 0 before the first initialize, so that a zoom change then keeps the edges finite.
    double _imageHeight = 1.0;
    double _imageWidth = 1.0;
    QSize _iconSize;
    VisualSignatureButton _move;
    VisualSignatureButton _resizeTopLeft;
    VisualSignatureButton _resizeBottomLeft;
    VisualSignatureButton _resizeTopRight;
    VisualSignatureButton _resizeBottomRight;
    VisualSignatureButton _remove;
    VisualSignatureButton _approve;
    VisualSignatureButton _next;
    VisualSignatureState _state = VisualSignatureState::notRequired;
    VisualSignatureState _previousState = VisualSignatureState::notRequired;
};
