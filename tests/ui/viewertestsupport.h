#pragma once

#include "protocol/docitem.h"
#include "ui/widgets/graphicsimageviewer.h"

#include <QColor>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

namespace viewertest {

// A white page with grey lines of "text", so that pictures of it look like a document.
inline QImage pageImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(QPen(QColor(120, 120, 120), 3));
    for (int y = 60; y < height - 60; y += 24) {
        const int length = (y / 24) % 5 == 4 ? width / 2 : width - 120;
        painter.drawLine(60, y, 60 + length, y);
    }
    return image;
}

// The page item of the scene: the first pixmap item that holds the page, at scale zoom.
inline QGraphicsPixmapItem* pageItem(GraphicsImageViewer& viewer)
{
    const QList<QGraphicsItem*> items = viewer.scene()->items(Qt::AscendingOrder);
    return items.isEmpty() ? nullptr : qgraphicsitem_cast<QGraphicsPixmapItem*>(items.first());
}

// Resizes the viewer so that its viewport gets exactly the given size.
inline void setViewportSize(GraphicsImageViewer& viewer, QSize size)
{
    viewer.resize(size + viewer.size() - viewer.viewport()->size());
}

// What the signing window does with a viewer: its form's scroll bars (the vertical always on, the
// horizontal while the page is wider than the view), and every change of the visible signature answered
// by showing the page again at the same zoom.
class Window
{
public:
    Window(const QImage& page, DocItem* document) : _page(page), _document(document)
    {
        viewer.setObjectName(QStringLiteral("graphicsViewer"));
        viewer.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        viewer.setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        QObject::connect(&viewer, &GraphicsImageViewer::visualSignatureDrawn, &viewer, [this] { refreshPage(); });
    }

    // Shows the viewer as a window of the given size; false when it does not come up.
    bool open(QSize size)
    {
        viewer.resize(size);
        viewer.show();
        return QTest::qWaitForWindowExposed(&viewer);
    }

    void showPage(double zoom)
    {
        viewer.setImage(_page, _document);
        viewer.setZoom(zoom);
    }

    void refreshPage()
    {
        ++refreshes;
        showPage(viewer.getZoom());
    }

    GraphicsImageViewer viewer;
    int refreshes = 0;

private:
    QImage _page;
    DocItem* _document;
};

// Puts the cursor on a scene point and sends the event there: the viewer reads the cursor, not the event.
inline void mouseAt(GraphicsImageViewer& viewer, QEvent::Type type, QPointF scenePos)
{
    const QPoint at = viewer.mapFromScene(scenePos);
    QCursor::setPos(viewer.viewport()->mapToGlobal(at));
    if (type == QEvent::MouseButtonPress)
        QTest::mousePress(viewer.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    else if (type == QEvent::MouseButtonRelease)
        QTest::mouseRelease(viewer.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    else
        QTest::mouseMove(viewer.viewport(), at);
}

// The scene point under the cursor, as the viewer computes it.
inline QPointF cursorScenePos(GraphicsImageViewer& viewer)
{
    return viewer.mapToScene(viewer.viewport()->mapFromGlobal(QCursor::pos()));
}

// The centre of a handle or control: the square it covers is 25 device-independent pixels wide.
inline QPointF centreOf(const VisualSignatureButton* button)
{
    const double side = 25 * GraphicsImageViewer::getPixelRatio();
    return button->getPosition() + QPointF(side / 2, side / 2);
}

}
