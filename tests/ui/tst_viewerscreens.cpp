#include "tests/support/testsupport.h"
#include "tests/ui/uitestsupport.h"
#include "tests/ui/viewertestsupport.h"

#include <QDir>
#include <QtTest>

#include <cstdio>

// Pictures of the page viewer for a person to look at: a page with a drawn and an approved
// visible-signature rectangle, and the placeholder of a document that cannot be shown, per theme
// and device pixel ratio. The file names are printed.
class ViewerScreens : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rectangle_data();
    void rectangle();
    void pageButtons_data();
    void pageButtons();

private:
    void save(GraphicsImageViewer& viewer, const QString& name);
    QDir _dir;
    QString _ratio;
};

void ViewerScreens::initTestCase()
{
    QVERIFY(testsupport::installTranslation("Penvora_en"));
    _dir.setPath(qEnvironmentVariable("PENVORA_SCREENSHOT_DIR", QDir::currentPath()));
    QVERIFY(_dir.mkpath("."));
    _ratio = QString::number(GraphicsImageViewer::getPixelRatio());
}

void ViewerScreens::save(GraphicsImageViewer& viewer, const QString& name)
{
    const QPixmap picture = viewer.grab();
    QVERIFY(!picture.isNull());
    const QString path = _dir.filePath(name + "-ratio" + _ratio + ".png");
    QVERIFY(picture.save(path));
    std::printf("screenshot: %s\n", qPrintable(path));
    std::fflush(stdout);
}

void ViewerScreens::rectangle_data()
{
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << uitest::lightTheme;
    QTest::newRow("dark") << uitest::darkTheme;
}

void ViewerScreens::rectangle()
{
    QFETCH(QString, theme);
    uitest::applyTheme(theme);
    const QString suffix = theme == uitest::lightTheme ? "light" : "dark";

    DocItem document;
    VisualSignature* signature = document.getVisualSignature();
    signature->setState(VisualSignatureState::required);
    signature->setState(VisualSignatureState::readyToBeDrawn);
    viewertest::Window window(viewertest::pageImage(1000, 1400), &document);
    GraphicsImageViewer& viewer = window.viewer;
    viewer.enableVisualSignature();
    QVERIFY(window.open(QSize(560, 420)));
    viewer.setNextPageButtonEnabled(true);
    window.showPage(1.0);
    viewer.zoomToWidth();
    viewer.scrollToTop();

    // Dragged with the mouse, from the scene's device pixels so that it looks alike at every ratio.
    const double r = GraphicsImageViewer::getPixelRatio();
    const QPointF from(120 * r, 80 * r);
    const QPointF to(320 * r, 160 * r);
    viewertest::mouseAt(viewer, QEvent::MouseButtonPress, from);
    QCOMPARE(signature->getState(), VisualSignatureState::isBeingDrawn);
    viewertest::mouseAt(viewer, QEvent::MouseMove, to);
    QPointF corner;
    QVERIFY(QTest::qWaitFor([&] { return signature->getBottomRight(&corner) && corner.x() > from.x() + 100 * r; }));
    viewertest::mouseAt(viewer, QEvent::MouseButtonRelease, to);
    QCOMPARE(signature->getState(), VisualSignatureState::drawn);
    QCOMPARE(viewer.scene()->items().size(), 10);
    save(viewer, "drawn-" + suffix);

    const QPointF approve = viewertest::centreOf(signature->getApproveButton());
    viewertest::mouseAt(viewer, QEvent::MouseButtonPress, approve);
    viewertest::mouseAt(viewer, QEvent::MouseButtonRelease, approve);
    QCOMPARE(signature->getState(), VisualSignatureState::approved);
    QCOMPARE(viewer.scene()->items().size(), 5);
    save(viewer, "approved-" + suffix);

    viewer.setNextPageButtonEnabled(false);
    viewer.displayUnviewablePage(false);
    save(viewer, "unviewable-" + suffix);
}

void ViewerScreens::pageButtons_data()
{
    rectangle_data();
}

void ViewerScreens::pageButtons()
{
    QFETCH(QString, theme);
    uitest::applyTheme(theme);
    DocItem document;
    viewertest::Window window(viewertest::pageImage(400, 250), &document);
    GraphicsImageViewer& viewer = window.viewer;
    QVERIFY(window.open(QSize(560, 420)));
    viewer.setPreviousPageButtonEnabled(true);
    viewer.setNextPageButtonEnabled(true);
    window.showPage(GraphicsImageViewer::getPixelRatio());
    // A page shorter than the view: both arrows on their white veil until the hide timer fires.
    save(viewer, "pagebuttons-" + QString(theme == uitest::lightTheme ? "light" : "dark"));
}

QTEST_MAIN(ViewerScreens)
#include "tst_viewerscreens.moc"
