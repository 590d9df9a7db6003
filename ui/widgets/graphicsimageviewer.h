#pragma once

#include "core/penvoraglobal.h"

#include <QGraphicsView>
#include <QHash>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointF>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <memory>

class DocItem;
class QGraphicsPixmapItem;
class QGraphicsScene;
class QImage;
class QPushButton;
class QResizeEvent;
class QScreen;
class QWheelEvent;
class VisualSignature;
class VisualSignatureButton;

// The page view of the signing window. Scene units are device pixels (the view scales by 1 / device
// pixel ratio), the page lies 15 units right of and below the scene origin, and every change rebuilds
// the whole scene from the page image. It also draws and edits the document's visible-signature
// rectangle once editing is enabled; the rectangle's state lives in the document's VisualSignature.
class PENVORA_EXPORT GraphicsImageViewer : public QGraphicsView
{
    Q_OBJECT

public:
    explicit GraphicsImageViewer(QWidget* parent = nullptr);

    void setImage(const QImage& image, DocItem* document);
    void displayUnviewablePage(bool viewOnly);
    void enableVisualSignature();

    void setZoom(double zoom);
    void resetZoom();
    double getZoom() const;
    double getFitWidthZoom();
    double getFitHeightZoom();
    void zoomToWidth();
    void zoomToPage();

    void setPreviousPageButtonEnabled(bool enabled);
    void setNextPageButtonEnabled(bool enabled);
    void scrollToTop();
    void scrollToBottom();
    void updatePageButtons();
    void placePageButtons();
    void setPageButtonStyle(QPushButton* button, bool highlighted, bool next);

    static QScreen* getScreen();
    static qreal getPixelRatio();
    static qreal getControlScale();
    static qreal getButtonSpace();

    bool isVisualSignatureEditable() const;
    bool isResizingOrMovingVisualSignature() const;
    void finishDrawingVisualSignature(QPointF scenePos);
    void clickVisualSignatureControl(QPointF scenePos);
    void updateCursor();
    void displayVisualSignature();
    void displayVisualSignatureControls();

signals:
    void previousPage();
    void nextPage();
    void visualSignatureDrawn();
    void approveClicked();
    void removeClicked();
    void nextDocThatNeedsVisualSignatureClicked();

public slots:
    void objectNameChanged(const QString& objName);
    void hidePageBtns();
    void verticalScrollbarValueChanged(int value);
    void updateVisualSignature();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyBackground(const char* styling);
    void showPageButton(QPushButton* button, bool inView, bool next);

    bool isPlacingVisualSignature() const;
    VisualSignature* visualSignature() const;
    QPointF cursorScenePos() const;
    void pressWhilePlacing();
    void releaseWhilePlacing();
    // Forgets the rectangle so that a new one can be drawn on the page shown.
    void initializeVisualSignature();
    void startDrawingVisualSignature(QPointF scenePos);
    void startResizingOrMovingVisualSignature(QPointF scenePos);
    void setResizingOrMovingCursor();
    void displayVisualSignatureArea();
    // kept: the images of the last rebuild, by picture.
    void displayVisualSignatureControl(VisualSignatureButton* control, bool disabled,
                                       const QHash<qint64, QPixmap>& kept);
    // Runs a mouse handler's work at most once at a time: an event that arrives while one runs (the
    // cursor update and the boxes let the event loop run) is kept and handled once after it. A failure
    // is logged and the rectangle's state from before the event comes back.
    template <typename Work>
    void handleMouse(const char* where, QMouseEvent* event, Work&& work);
    void replayDeferredMouse();
    template <typename Work>
    void keepingStateOnFailure(const char* where, Work&& work);

    QTimer _drawingTimer;
    DocItem* _currentDocument = nullptr;
    QGraphicsScene* _scene = nullptr;
    QGraphicsPixmapItem* _shownImage = nullptr;
    double _zoom = 1.0;
    qint32 _labelSpacing = 5;
    QPushButton* _previousPageButton = nullptr;
    QPushButton* _nextPageButton = nullptr;
    QWidget _brushProbe;
    QTimer _hideTimer;
    bool _visualSignatureEnabled = false;
    bool _handlingMouse = false;
    std::deque<std::unique_ptr<QMouseEvent>> _deferredMouse;
    // What the last scene rebuild drew of the rectangle, kept for the next one: its handles and
    // controls at their drawn size by picture, and its area at its size. A drag rebuilds the scene
    // every 90 ms, and scaling these again each time costs far more than the page.
    QHash<qint64, QPixmap> _controlImages;
    QPixmap _areaImage;
    qint64 _areaImageSource = 0;
};
