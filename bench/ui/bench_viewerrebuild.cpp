// One scene rebuild of the page viewer, as the signing window does it on every change of the visible
// signature (setImage, then setZoom): an A4 page at 150 dots per inch alone, and with a drawn
// rectangle (area, five handles, three controls), against a bare QGraphicsScene that clears itself
// and shows the same page as one scaled pixmap item. Painting is not counted on any side.
#include "bench/library/benchrun.h"
#include "protocol/docitem.h"
#include "ui/widgets/graphicsimageviewer.h"

#include <QApplication>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QImage>

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const benchrun::Options options = benchrun::options(application.arguments());
    return benchrun::guarded([&] {
        benchrun::QuietLogging logging;
        QImage page(1240, 1754, QImage::Format_RGB32);
        page.fill(Qt::white);
        const double zoom = 0.75;

        DocItem plain;
        GraphicsImageViewer plainViewer;

        DocItem signing;
        VisualSignature* signature = signing.getVisualSignature();
        signature->setState(VisualSignatureState::required);
        signature->setState(VisualSignatureState::readyToBeDrawn);
        signature->initialize(1, zoom, page.height(), page.width());
        signature->startDraw(QPointF(200, 200));
        signature->updateDraw(QPointF(500, 320));
        signature->setState(VisualSignatureState::drawn);
        GraphicsImageViewer signingViewer;
        signingViewer.enableVisualSignature();

        QGraphicsScene bareScene;
        benchrun::Comparison comparison(QStringLiteral("Page viewer scene rebuild, 1240 x 1754 page at zoom 0.75"));
        const int oursPage = comparison.side(QStringLiteral("ours-page: setImage + setZoom"), [&] {
            plainViewer.setImage(page, &plain);
            plainViewer.setZoom(zoom);
            if (plainViewer.scene()->items().size() != 1)
                benchrun::fail(QStringLiteral("the page is not shown"));
        });
        const int oursRectangle =
            comparison.side(QStringLiteral("ours-rectangle: setImage + setZoom, area and 8 controls"), [&] {
                signingViewer.setImage(page, &signing);
                signingViewer.setZoom(zoom);
                if (signingViewer.scene()->items().size() != 10)
                    benchrun::fail(QStringLiteral("the rectangle is not shown"));
            });
        const int bare = comparison.side(QStringLiteral("bare: QGraphicsScene clear + one scaled pixmap item"), [&] {
            bareScene.clear();
            QGraphicsPixmapItem* item = bareScene.addPixmap(QPixmap::fromImage(page));
            item->setTransformationMode(Qt::SmoothTransformation);
            item->setScale(zoom);
            bareScene.setSceneRect(0, 0, page.width() * zoom + 30, page.height() * zoom + 30);
        });
        // Like with like: the page alone against the bare scene; the rectangle's own cost against the page alone.
        comparison.ratio(oursPage, bare);
        comparison.ratio(oursRectangle, oursPage);
        comparison.run(options);
        benchrun::print(QStringLiteral("  target: ours-rectangle / ours-page at most 10 (a drag rebuilds the scene "
                                       "every 90 ms)"));
    });
}
