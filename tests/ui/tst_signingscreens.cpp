#include "api/penvora3.h"
#include "core/terminationrequested.h"
#include "core/pkcs11certstore.h"
#include "tests/support/softhsmtoken.h"
#include "tests/support/testsupport.h"
#include "tests/ui/certdialogtestsupport.h"
#include "tests/ui/dialogtestsupport.h"
#include "tests/ui/mainwindowtestsupport.h"
#include "tests/ui/pintestsupport.h"
#include "tests/ui/signingtestsupport.h"
#include "tests/ui/uitestsupport.h"
#include "tests/ui/viewertestsupport.h"
#include "tests/ui/windowlayouttestsupport.h"
#include "ui/closedialog.h"
#include "ui/msgbox.h"
#include "ui/waitdialog.h"
#include "ui/widgets/graphicsimageviewer.h"
#include "ui_mainwindow.h"

#include <QCheckBox>
#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

#include <cstdio>
#include <memory>

using namespace signingtest;
using windowtest::Window;

namespace {

// A translation key is one word of capitalised parts ("PinFormInformation", "Pin1Name").
bool looksLikeKey(const QString& text)
{
    static const QRegularExpression key(QStringLiteral("^[A-Z][a-z]+(?:[A-Z0-9][a-z0-9]*)+$"));
    return key.match(text).hasMatch();
}

// What a reader of the window would object to: a key in place of a text, or a one-line text wider
// than the room its widget has. Values that come from data (token, slot, the server's name) are
// not texts of the program.
QStringList textDefects(QWidget* top)
{
    static const QStringList dataFields{"tokenValue", "slotValue", "pipeOwner2Lbl"};
    QStringList defects;
    for (QWidget* widget : top->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(top) || dataFields.contains(widget->objectName()))
            continue;
        QString text;
        bool clipped = false;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            text = label->text();
            if (!label->wordWrap() && !text.contains(QLatin1Char('<')))
                clipped = label->fontMetrics().size(0, text).width() > label->contentsRect().width();
        } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
            text = box->text();
            clipped = box->width() < box->sizeHint().width();
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            text = button->text();
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            text = edit->placeholderText();
        }
        if (looksLikeKey(text))
            defects << widget->objectName() + QStringLiteral(" shows the key ") + text;
        if (clipped)
            defects << widget->objectName() + QStringLiteral(" clips ") + text;
    }
    return defects;
}

bool shows(const QString& text, const char* key)
{
    return text != QLatin1String(key) && text == translated(key);
}

// A page as the server renders it once the signature's appearance is set: the rectangle in image
// pixels holds the signer's name.
QByteArray signedPage(int number, const QRect& appearance)
{
    QImage image = windowtest::pageImage(number);
    QPainter painter(&image);
    painter.fillRect(appearance, QColor(240, 246, 255));
    painter.setPen(QPen(QColor(40, 90, 170), 2));
    painter.drawRect(appearance);
    painter.drawText(appearance, Qt::AlignCenter, QStringLiteral("Signed by\nSigning window test signer"));
    painter.end();
    return pngBytes(image);
}

MsgBox* openBox()
{
    MsgBox* box = MsgBox::_msgBoxInstances.value(0);
    return box && box->isVisible() ? box : nullptr;
}

QString boxText(MsgBox* box)
{
    return box->findChild<QLabel*>(QStringLiteral("lblInfo"))->text();
}

}

// One signing session of generation 3 in batch mode, in both themes, in English and in Slovak loaded as
// the signing API loads them (Slovak in a window of the smallest size), on a real X server: the window
// with its documents, the introduction to the visible signature, the signature being placed and
// placed, the certificate dialog, the batch progress, the PIN form and the success box. Each picture
// is saved for a person to look at (the file names are printed); what it shows must be texts, not
// keys, no text may be cut off, and the window shows no layout defect (windowtest::layoutDefects).
class SigningScreensTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void session_data();
    void session();

private:
    // Saves the screen as <name>-<theme>.png and checks the texts of the window or dialog shown.
    void shoot(const QString& name, QWidget* top);
    // shoot, and the window's layout checked too.
    void shootWindow(const QString& name, Window& w);
    // Draws the visible signature from one scene point to another, as the user drags it.
    void drawSignature(GraphicsImageViewer* viewer, VisualSignature* signature, QPointF from, QPointF to);
    void click(GraphicsImageViewer* viewer, const VisualSignatureButton* control);

    std::unique_ptr<testsupport::SoftHsmToken> _token;
    std::unique_ptr<Penvora3> _api;
    QList<Pkcs11CertStore*> _stores;
    QDir _dir;
    QString _row;
};

void SigningScreensTest::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    _token = std::make_unique<testsupport::SoftHsmToken>();
    QVERIFY(_token->isValid());
    QVERIFY(putSignerCertificate(*_token));
    // The API finds its catalogue beside the programs, relative to the working directory.
    QVERIFY(QDir::setCurrent(testsupport::binDir()));
    _api = std::make_unique<Penvora3>();
    _dir.setPath(qEnvironmentVariable("PENVORA_SCREENSHOT_DIR", QDir::tempPath()));
    QVERIFY(_dir.mkpath("."));
}

void SigningScreensTest::init()
{
    terminationRequested = false;
    CloseDialog::resetIsPositive();
}

void SigningScreensTest::cleanup()
{
    QThreadPool::globalInstance()->waitForDone();
    for (Pkcs11CertStore* store : _stores)
        store->unloadLibrary();
    windowtest::commitProperties();
    qDeleteAll(_stores);
    _stores.clear();
}

void SigningScreensTest::shoot(const QString& name, QWidget* top)
{
    // The last paint reaches the screen through the compositing manager.
    QTest::qWait(200);
    const QString path = _dir.filePath(name + QLatin1Char('-') + _row + QStringLiteral(".png"));
    QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(path));
    std::printf("screenshot: %s\n", qPrintable(path));
    std::fflush(stdout);
    const QStringList defects = textDefects(top);
    QVERIFY2(defects.isEmpty(), qPrintable(name + QStringLiteral(": ") + defects.join(QStringLiteral("; "))));
}

void SigningScreensTest::shootWindow(const QString& name, Window& w)
{
    const QStringList defects = windowtest::settledLayoutDefects(w->ui);
    shoot(name, w.window.get());
    QVERIFY2(defects.isEmpty(), qPrintable(name + QStringLiteral(": ") + defects.join(QStringLiteral("; "))));
}

void SigningScreensTest::drawSignature(GraphicsImageViewer* viewer, VisualSignature* signature, QPointF from,
                                       QPointF to)
{
    viewertest::mouseAt(*viewer, QEvent::MouseButtonPress, from);
    QCOMPARE(signature->getState(), VisualSignatureState::isBeingDrawn);
    viewertest::mouseAt(*viewer, QEvent::MouseMove, to);
    const QPointF end = viewertest::cursorScenePos(*viewer);
    QPointF bottomRight;
    QTRY_VERIFY(signature->getBottomRight(&bottomRight) && bottomRight == end);
    viewertest::mouseAt(*viewer, QEvent::MouseButtonRelease, to);
    QCOMPARE(signature->getState(), VisualSignatureState::drawn);
}

void SigningScreensTest::click(GraphicsImageViewer* viewer, const VisualSignatureButton* control)
{
    const QPointF at = viewertest::centreOf(control);
    viewertest::mouseAt(*viewer, QEvent::MouseButtonPress, at);
    viewertest::mouseAt(*viewer, QEvent::MouseButtonRelease, at);
}

void SigningScreensTest::session_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QSize>("size");
    const QSize wide(1040, 680);
    const QSize smallest(846, 530);
    QTest::newRow("light") << "light"
                           << "en" << wide;
    QTest::newRow("dark") << "dark"
                          << "en" << wide;
    QTest::newRow("light-sk") << "light"
                              << "sk" << smallest;
    QTest::newRow("dark-sk") << "dark"
                             << "sk" << smallest;
}

void SigningScreensTest::session()
{
    QFETCH(QString, theme);
    QFETCH(QString, language);
    QFETCH(QSize, size);
    _row = QString::fromLatin1(QTest::currentDataTag());
    _api->setLanguage(language);
    uitest::applyTheme(theme == "light" ? uitest::lightTheme : uitest::darkTheme);
    windowtest::commitProperties([&](PenvoraProperties& properties) {
        QString stores = QStringLiteral("SoftHSM|") + testsupport::SoftHsmToken::modulePath();
        properties.setSigningCertificateStores(stores);
        properties.setTheme(theme);
    });
    _stores = PenvoraProperties::instance()->getSigningCertificateStores();

    Window w(3, threeDocuments(true));
    w.fake->signatureType = SignatureType::Batch;
    Ui::MainWindow* ui = w->ui;
    w->setGeometry(QRect(QPoint(120, 60), size));
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    QTRY_COMPARE(w.fake->requests.size(), 1);
    w->hideWaitDialog();
    w.fake->requests.clear();
    // Before the first page the zoom field reads the zoom that page will get.
    QCOMPARE(ui->cmbZoomLevel->currentText(), QStringLiteral("100.00%"));
    // What the server's answers would have brought: each document's information and pages.
    int number = 1;
    for (DocItem* doc : w->_documents.getDocs()) {
        doc->setContentType("application/pdf");
        doc->setTotalPages(2);
        doc->setInfoLoaded();
        for (int page = 1; page <= 2; ++page) {
            auto image = std::make_unique<QImage>(windowtest::pageImage(number++));
            w->_pageCache.insert(PageImageKey{doc->getDocId(), page}, image, false);
        }
    }
    ui->docsViewer->selectDocumentId(0);
    QTRY_COMPARE(w->_documents.getCurrentDocIndex(), 0);
    ui->cmbZoomLevel->setFocus();
    ui->cmbZoomLevel->setEditText(QStringLiteral("100"));
    QTest::keyClick(ui->cmbZoomLevel, Qt::Key_Return);
    QCOMPARE(ui->graphicsViewer->getZoom(), 1.0);
    // The big page buttons fade after their timer.
    QTest::qWait(700);
    shootWindow("1-window", w);
    // The themes' Arial, or a font with its metrics: the forms are laid out for them.
    const QString family = QFontInfo(ui->lblDocText->font()).family();
    QVERIFY2(family == QLatin1String("Arial") || family == QLatin1String("Liberation Sans"), qPrintable(family));

    // Sign first introduces the visible signature, then goes to the document that asks for one.
    QString introduction;
    dialogtest::whenReady(openBox, [&] {
        introduction = boxText(openBox());
        shoot("2-introduction", openBox());
        openBox()->close();
    });
    QTest::mouseClick(ui->btnSign, Qt::LeftButton);
    QVERIFY(shows(introduction, "VisualSignatureIntroduction"));
    QTRY_COMPARE(w->_documents.getCurrentDocIndex(), 1);
    VisualSignature* signature = w->_documents.getCurrentDoc()->getVisualSignature();
    QCOMPARE(signature->getState(), VisualSignatureState::readyToBeDrawn);

    GraphicsImageViewer* viewer = ui->graphicsViewer;
    viewer->scrollToTop();
    drawSignature(viewer, signature, QPointF(330, 300), QPointF(560, 390));
    shootWindow("3-placing", w);

    click(viewer, signature->getApproveButton());
    QCOMPARE(signature->getState(), VisualSignatureState::approved);
    const auto placements = requestsOf(w.fake, RequestKind::SetPdfSignatureAppearance);
    QCOMPARE(placements.size(), 1);
    QCOMPARE(placements[0].page, 1);
    QCOMPARE(placements[0].docId, QStringLiteral("doc-2"));
    QVERIFY(placements[0].position.x2 > placements[0].position.x1);
    QVERIFY(placements[0].position.y2 != placements[0].position.y1);
    QString placed = answerRoot("VoidResponse", QString());
    w->processSetPdfSignatureAppearanceResponse(placed);
    // The page comes again from the server, now with the signature's appearance in it.
    const auto pages = requestsOf(w.fake, RequestKind::GetDocumentPage);
    QCOMPARE(pages.size(), 1);
    QCOMPARE(pages[0].page, 1);
    QString page = pageAnswer(signedPage(3, QRect(315, 285, 230, 90)), 1, QStringLiteral("doc-2"));
    w->processGetDocumentPageResponse(page);
    QVERIFY(WaitDialog::_waitDialogInstances.isEmpty());
    shootWindow("4-placed", w);

    // No other document waits for its signature: the next control opens the certificate dialog.
    whenCertDialogOpensConfirm([this](CertDialog* dialog) { shoot("5-certdialog", dialog); });
    click(viewer, signature->getNextButton());
    QCOMPARE(requestsOf(w.fake, RequestKind::SignInit).size(), 1);
    QVERIFY(w->_waitDialog);
    const QString progress = w->_waitDialog->findChild<QLabel*>(QStringLiteral("lblWaitText"))->text();
    QVERIFY(!progress.contains(QLatin1String("PanelWaitTextForSignInitDoc")));
    QCOMPARE(progress, translated("PanelWaitTextForSignInitDoc").arg(1).arg(3));
    QVERIFY(w->_waitDialog->findChild<QPushButton*>(QStringLiteral("btnCancel"))->isVisible());
    shoot("6-batch-progress", w->_waitDialog);

    PinTyper typer(QString::fromLatin1(_token->pin()), [this](PinForm* form) { shoot("7-pin-form", form); });
    QVERIFY(!signRound(w, "document 1", "signed-1").isEmpty());
    QVERIFY(!signRound(w, "document 2", "signed-2").isEmpty());
    QCOMPARE(typer.prompts, 1);

    QString success;
    QImage successIcon;
    dialogtest::whenReady(openBox, [&] {
        success = boxText(openBox());
        successIcon = openBox()->findChild<QLabel*>(QStringLiteral("lblImage"))->pixmap().toImage();
        shoot("8-success", openBox());
        openBox()->close();
    });
    QSignalSpy terminated(w.window.get(), &MainWindow::terminate);
    QVERIFY(!signRound(w, "document 3", "signed-3").isEmpty());
    QVERIFY(shows(success, "SigningSuccessfulDialogTextMultiDoc"));
    // The success box shows the theme's success image.
    QCOMPARE(successIcon, QPixmap(UiTheme::path() + QStringLiteral("/msgSuccess")).toImage());
    QCOMPARE(terminated.size(), 1);
}

QTEST_MAIN(SigningScreensTest)
#include "tst_signingscreens.moc"
