#include "tests/support/testsupport.h"
#include "tests/ui/mainwindowtestsupport.h"
#include "tests/ui/uitestsupport.h"
#include "tests/ui/windowlayouttestsupport.h"
#include "ui/widgets/graphicsimageviewer.h"
#include "ui_mainwindow.h"

#include <QDir>
#include <QScreen>
#include <QTranslator>
#include <QtTest>

#include <cstdio>

using windowtest::Window;

// Saves pictures of the signing window for a person to look at: five documents of which the fourth
// cannot be viewed, the details panel open and the page at 150 %, in both themes and in Slovak, also in
// a window of the smallest size. The file names are printed. Each picture must show no layout defect
// (windowtest::layoutDefects), also with the side list halfway through its animation.
class MainWindowScreensTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void window_data();
    void window();

private:
    void save(const QPixmap& picture, const QString& name);
    QDir _dir;
};

void MainWindowScreensTest::initTestCase()
{
    _dir.setPath(qEnvironmentVariable("PENVORA_SCREENSHOT_DIR", QDir::currentPath()));
    QVERIFY(_dir.mkpath("."));
}

void MainWindowScreensTest::save(const QPixmap& picture, const QString& name)
{
    QVERIFY(!picture.isNull());
    const QString path = _dir.filePath(name);
    QVERIFY(picture.save(path));
    std::printf("screenshot: %s\n", qPrintable(path));
    std::fflush(stdout);
}

void MainWindowScreensTest::window_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("document");
    QTest::addColumn<QString>("zoom");
    QTest::addColumn<QSize>("size");
    const QSize wide(1160, 680);
    const QSize smallest(846, 530);
    // clang-format off
    QTest::newRow("light") << "light" << "en" << 0 << "150" << wide;
    QTest::newRow("dark") << "dark" << "en" << 0 << "150" << wide;
    QTest::newRow("light-sk") << "light" << "sk" << 0 << "150" << wide;
    QTest::newRow("dark-sk-unviewable") << "dark" << "sk" << 3 << "150" << wide;
    QTest::newRow("light-second-page") << "light" << "en" << 1 << "75" << wide;
    QTest::newRow("light-sk-smallest") << "light" << "sk" << 0 << "100" << smallest;
    QTest::newRow("dark-smallest") << "dark" << "en" << 1 << "50" << smallest;
    // clang-format on
}

void MainWindowScreensTest::window()
{
    QFETCH(QString, theme);
    QFETCH(QString, language);
    QFETCH(int, document);
    QFETCH(QString, zoom);
    QFETCH(QSize, size);
    QTranslator translator;
    QVERIFY(translator.load("Penvora_" + language, testsupport::binDir()));
    QVERIFY(QCoreApplication::installTranslator(&translator));
    uitest::applyTheme(theme == "light" ? uitest::lightTheme : uitest::darkTheme);
    windowtest::commitProperties([&](PenvoraProperties& p) { p.setTheme(theme); });

    Window w;
    Ui::MainWindow* ui = w->ui;
    w->setGeometry(QRect(QPoint(40, 40), size));
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    QTRY_COMPARE(w.fake->requests.size(), 1);
    w->hideWaitDialog();

    // What the server's answers would have brought: each viewable document's information and pages.
    int number = 1;
    for (DocItem* doc : w->_documents.getDocs()) {
        if (!doc->isViewable())
            continue;
        doc->setContentType("application/pdf");
        doc->setTotalPages(4);
        doc->setInfoLoaded();
        for (int page = 1; page <= 2; ++page) {
            auto image = std::make_unique<QImage>(windowtest::pageImage(number++));
            w->_pageCache.insert(PageImageKey{doc->getDocId(), page}, image, false);
        }
    }
    // The zoom is typed while a page is shown: the field of a document that cannot be viewed is disabled.
    ui->docsViewer->selectDocumentId(0);
    QTRY_COMPARE(ui->leCurDoc->text(), QStringLiteral("1"));
    ui->cmbZoomLevel->setFocus();
    ui->cmbZoomLevel->setEditText(zoom);
    QTest::keyClick(ui->cmbZoomLevel, Qt::Key_Return);
    QCOMPARE(ui->graphicsViewer->getZoom(), zoom.toDouble() / 100);
    ui->docsViewer->selectDocumentId(document);
    QTRY_COMPARE(ui->leCurDoc->text(), QString::number(document + 1));
    if (document == 1)
        QMetaObject::invokeMethod(w.window.get(), "on_btnNextPage_clicked");

    QMetaObject::invokeMethod(w.window.get(), "slideDocumentDetails", Q_ARG(bool, true));
    QTRY_COMPARE(ui->docDetailsGroup->width(), 300);
    QTRY_COMPARE(ui->docsViewer->minimumWidth(), 200);
    // The big page buttons fade after their timer.
    QTest::qWait(700);

    const QString name = "mainwindow-" + QString(QTest::currentDataTag());
    QStringList defects = windowtest::settledLayoutDefects(ui);
    save(w->grab(), name + ".png");
    if (qEnvironmentVariable("QT_QPA_PLATFORM") != "offscreen")
        save(w->screen()->grabWindow(0, 0, 0, 1240, 760), name + "-screen.png");
    QVERIFY2(defects.isEmpty(), qPrintable(defects.join("; ")));

    windowtest::holdListAt(ui, 120);
    QTRY_COMPARE(ui->docsViewer->width(), 120);
    defects = windowtest::settledLayoutDefects(ui);
    save(w->grab(), name + "-list-halfway.png");
    QVERIFY2(defects.isEmpty(), qPrintable(defects.join("; ")));
    QCoreApplication::removeTranslator(&translator);
}

QTEST_MAIN(MainWindowScreensTest)
#include "tst_mainwindowscreens.moc"
