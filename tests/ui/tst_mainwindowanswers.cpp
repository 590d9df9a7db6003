#include "tests/support/waitcanceldelay.h"
#include "tests/ui/dialogtestsupport.h"
#include "tests/ui/mainwindowtestsupport.h"
#include "tests/ui/signingtestsupport.h"
#include "tests/ui/uitestsupport.h"
#include "ui/closedialog.h"
#include "ui/msgbox.h"
#include "ui/waitdialog.h"
#include "ui_mainwindow.h"

#include <QLabel>
#include <QSignalSpy>
#include <QUnhandledException>
#include <QtTest>

#include <functional>

using namespace signingtest;
using windowtest::Window;

namespace {

QString infoAnswer(int pages)
{
    return answerRoot("GetDocumentInfoResponse",
                      QStringLiteral("<DocInfo><UsableForZep>true</UsableForZep><ContentType>application/pdf"
                                     "</ContentType><Pages>%1</Pages></DocInfo>")
                          .arg(pages));
}

// Closes the next message box once it shows, after `read` has seen its text and its details.
void closeNextBox(std::function<void(const QString& info, const QString& details)> read)
{
    dialogtest::whenReady(
        [] { return !MsgBox::_msgBoxInstances.isEmpty() && MsgBox::_msgBoxInstances.last()->isVisible(); },
        [read] {
            MsgBox* box = MsgBox::_msgBoxInstances.last();
            read(box->findChild<QLabel*>(QStringLiteral("lblInfo"))->text(), box->detailsText());
            box->close();
        });
}

QString waitText()
{
    WaitDialog* dialog = WaitDialog::_waitDialogInstances.value(0);
    return dialog ? dialog->findChild<QLabel*>(QStringLiteral("lblWaitText"))->text() : QString();
}

}

class MainWindowAnswersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void visibleSignatureSessionStart();
    void pageAnswers_data();
    void pageAnswers();
    void waitWithoutCancelGainsOne_data();
    void waitWithoutCancelGainsOne();
    void ownRequestFailureKeepsSession_data();
    void ownRequestFailureKeepsSession();
    void otherFailuresOfAnswers_data();
    void otherFailuresOfAnswers();

private:
    // Shows the window; its proving data are asked for and not answered.
    static void showUntilFirstRequest(Window& w);
    static void showAndAnswerProvingData(Window& w);
};

void MainWindowAnswersTest::initTestCase()
{
    uitest::applyTheme(uitest::lightTheme);
}

void MainWindowAnswersTest::init()
{
    windowtest::commitProperties();
    CloseDialog::resetIsPositive();
}

void MainWindowAnswersTest::showUntilFirstRequest(Window& w)
{
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    QTRY_COMPARE(w.fake->requests.size(), 1);
}

void MainWindowAnswersTest::showAndAnswerProvingData(Window& w)
{
    showUntilFirstRequest(w);
    QString proving = answerRoot("GetProvingDataResponse", QString());
    w->processGetProvingDataResponse(proving);
    QCoreApplication::processEvents();
}

// The host's first answers of a generation-3 session whose selected document asks for a visible
// signature: each answer makes the next request, and the wait dialog follows them.
void MainWindowAnswersTest::visibleSignatureSessionStart()
{
    Window w(3, threeDocuments(true), "doc-2");
    showAndAnswerProvingData(w);
    QCOMPARE(w->_documents.getCurrentDocIndex(), 1);
    QCOMPARE(w.fake->requests.last().kind, RequestKind::GetDocumentInfo);
    QCOMPARE(waitText(), translated("PanelWaitTextForGetDocumentInfo"));

    // The placement is cleared on the server first: page 0 is sent, the shown page named in the wait.
    QString info = infoAnswer(3);
    w->processGetDocumentInfoResponse(info);
    const FakeCommunicationManager::Request clearing = w.fake->requests.last();
    QCOMPARE(clearing.kind, RequestKind::SetPdfSignatureAppearance);
    QCOMPARE(clearing.page, 0);
    QCOMPARE(clearing.position.x1, 0.0);
    QCOMPARE(clearing.position.x2, 0.0);
    QCOMPARE(clearing.position.y1, 0.0);
    QCOMPARE(clearing.position.y2, 0.0);
    QCOMPARE(waitText(), translated("PanelWaitTextForGetDocumentPage").arg(1));

    // Its answer asks for the current page again, cached or not; the page answer ends the wait.
    QString placed = answerRoot("VoidResponse", QString());
    w->processSetPdfSignatureAppearanceResponse(placed);
    QCOMPARE(w.fake->requests.last().kind, RequestKind::GetDocumentPage);
    QCOMPARE(w.fake->requests.last().page, 1);
    QString page = pageAnswer(pngBytes(windowtest::pageImage(1)), 1, QStringLiteral("doc-2"));
    w->processGetDocumentPageResponse(page);
    QVERIFY(WaitDialog::_waitDialogInstances.isEmpty());
    QCOMPARE(w->ui->leCurrentPage->text(), QStringLiteral("1"));
    QCOMPARE(w->ui->lblTotalPages->text(), QStringLiteral("3"));
    QCOMPARE(w.fake->requests.size(), 4);
}

void MainWindowAnswersTest::pageAnswers_data()
{
    QTest::addColumn<int>("generation");
    QTest::addColumn<bool>("visible");
    QTest::newRow("no visible signature: the cached page stays") << 2 << false;
    QTest::newRow("visible signature: the new page replaces it") << 3 << true;
}

// A page answer for a page already cached, then one whose data is no image.
void MainWindowAnswersTest::pageAnswers()
{
    QFETCH(int, generation);
    QFETCH(bool, visible);
    Window w(generation, threeDocuments(visible), "doc-1");
    showAndAnswerProvingData(w);
    QString info = infoAnswer(2);
    w->processGetDocumentInfoResponse(info);
    if (visible) {
        QString placed = answerRoot("VoidResponse", QString());
        w->processSetPdfSignatureAppearanceResponse(placed);
    }
    QImage first(windowtest::pageImage(1));
    QString page = pageAnswer(pngBytes(first), 1, QStringLiteral("doc-1"));
    w->processGetDocumentPageResponse(page);
    QImage second(first.size(), QImage::Format_RGB32);
    second.fill(Qt::red);
    w->changePageTo(1, true);
    page = pageAnswer(pngBytes(second), 1, QStringLiteral("doc-1"));
    w->processGetDocumentPageResponse(page);
    const QImage* cached = w->_pageCache.object(PageImageKey{"doc-1", 1});
    QVERIFY(cached);
    QCOMPARE(cached->pixel(5, 5), (visible ? second : first).pixel(5, 5));

    QSignalSpy terminated(w.window.get(), &MainWindow::terminate);
    QString boxText;
    closeNextBox([&boxText](const QString& info, const QString&) { boxText = info; });
    w->changePageTo(2, false);
    QString broken = pageAnswer("not an image", 2, QStringLiteral("doc-1"));
    QVERIFY_THROWS_EXCEPTION(AppException, w->processGetDocumentPageResponse(broken));
    QCOMPARE(boxText, translated("InvalidPageImage"));
    QCOMPARE(terminated.size(), 1);
    QVERIFY(WaitDialog::_waitDialogInstances.isEmpty());
}

void MainWindowAnswersTest::waitWithoutCancelGainsOne_data()
{
    QTest::addColumn<int>("answered");
    QTest::addColumn<RequestKind>("waitingFor");
    QTest::newRow("proving data") << 0 << RequestKind::GetProvingData;
    QTest::newRow("document information") << 1 << RequestKind::GetDocumentInfo;
    QTest::newRow("page") << 2 << RequestKind::GetDocumentPage;
}

// The server does not answer a request of the session's start. The wait has no Cancel at first; once
// it has lasted (shortened here), it gains one, which asks the window's close question: no, and the
// wait goes on; yes, and the session ends as the user's close ends it.
void MainWindowAnswersTest::waitWithoutCancelGainsOne()
{
    QFETCH(int, answered);
    QFETCH(RequestKind, waitingFor);
    {
        Window w(2, threeDocuments(), "doc-1");
        showUntilFirstRequest(w);
        for (int pass = 0; pass < 10; ++pass)
            QCoreApplication::processEvents();
        QVERIFY(waitCancel());
        QVERIFY(!waitCancel()->isVisible());
    }

    const WaitCancelDelay delay(1);
    Window w(2, threeDocuments(), "doc-1");
    QSignalSpy terminated(w.window.get(), &MainWindow::terminate);
    showUntilFirstRequest(w);
    if (answered >= 1) {
        QString proving = answerRoot("GetProvingDataResponse", QString());
        w->processGetProvingDataResponse(proving);
        QTRY_COMPARE(w.fake->requests.size(), 2);
    }
    if (answered >= 2) {
        QString info = infoAnswer(2);
        w->processGetDocumentInfoResponse(info);
        QTRY_COMPARE(w.fake->requests.size(), 3);
    }
    QCOMPARE(w.fake->requests.last().kind, waitingFor);
    QTRY_VERIFY(waitCancel() && waitCancel()->isVisible());

    int asked = 0;
    answerCloseQuestion(false, &asked);
    QTest::mouseClick(waitCancel(), Qt::LeftButton);
    QTRY_COMPARE(asked, 1);
    QTRY_VERIFY(!CloseDialog::_instance);
    QVERIFY(w->isVisible());
    QVERIFY(waitCancel() && waitCancel()->isVisible());
    QCOMPARE(w.fake->finished, QList<bool>());

    answerCloseQuestion(true, &asked);
    QTest::mouseClick(waitCancel(), Qt::LeftButton);
    QTRY_COMPARE(w.fake->finished, QList<bool>{false});
    QCOMPARE(asked, 2);
    QVERIFY(!w->isVisible());
    QVERIFY(WaitDialog::_waitDialogInstances.isEmpty());
    QCOMPARE(terminated.size(), 0);
    QCOMPARE(w.fake->requests.size(), answered + 1);
}

void MainWindowAnswersTest::ownRequestFailureKeepsSession_data()
{
    QTest::addColumn<int>("generation");
    QTest::addColumn<RequestKind>("refused");
    QTest::newRow("document information") << 2 << RequestKind::GetDocumentInfo;
    QTest::newRow("page") << 2 << RequestKind::GetDocumentPage;
    QTest::newRow("placement") << 3 << RequestKind::SetPdfSignatureAppearance;
}

// A request of the window's own fails as it is made (the manager refuses it): the box shows the
// failure, the wait ends, and the session goes on; the same request is made again later.
void MainWindowAnswersTest::ownRequestFailureKeepsSession()
{
    QFETCH(int, generation);
    QFETCH(RequestKind, refused);
    const bool placement = refused == RequestKind::SetPdfSignatureAppearance;
    Window w(generation, threeDocuments(placement), placement ? "doc-2" : "doc-1");
    QSignalSpy terminated(w.window.get(), &MainWindow::terminate);
    showUntilFirstRequest(w);
    QString proving = answerRoot("GetProvingDataResponse", QString());
    QString info = infoAnswer(2);
    if (refused != RequestKind::GetDocumentInfo) {
        w->processGetProvingDataResponse(proving);
        QTRY_COMPARE(w.fake->requests.size(), 2);
    }

    QStringList boxes;
    closeNextBox([&boxes](const QString& info, const QString&) { boxes << info; });
    w.fake->refusal = QStringLiteral("The page's server cannot be reached");
    if (refused == RequestKind::GetDocumentInfo)
        w->processGetProvingDataResponse(proving);
    else
        w->processGetDocumentInfoResponse(info);
    QTRY_COMPARE(boxes, QStringList{w.fake->refusal});
    QCOMPARE(terminated.size(), 0);
    QCOMPARE(w.fake->finished, QList<bool>());
    QVERIFY(w->isVisible());
    QVERIFY(WaitDialog::_waitDialogInstances.isEmpty());
    QVERIFY(w->ui->widgetTopGroup->isEnabled());

    // The session goes on: the request is made again once the manager takes it.
    w.fake->refusal.clear();
    const int before = w.fake->requests.size();
    if (refused == RequestKind::GetDocumentInfo)
        w->requestGetDocumentInfo();
    else if (refused == RequestKind::GetDocumentPage)
        w->changePageTo(1, false);
    else
        w->requestSetPdfSignatureAppearance(0, PositionInPdfUserUnits{});
    QCOMPARE(w.fake->requests.size(), before + 1);
    QCOMPARE(w.fake->requests.last().kind, refused);
}

void MainWindowAnswersTest::otherFailuresOfAnswers_data()
{
    QTest::addColumn<RequestKind>("answer");
    QTest::newRow("proving data") << RequestKind::GetProvingData;
    QTest::newRow("document information") << RequestKind::GetDocumentInfo;
    QTest::newRow("page") << RequestKind::GetDocumentPage;
    QTest::newRow("placement") << RequestKind::SetPdfSignatureAppearance;
    QTest::newRow("sign finish") << RequestKind::SignFinish;
}

// An answer that fails with an error of another kind than AppException: both handlers of the host's
// answers show the general message with what the error says, read alike, end the session and pass the
// error on to the host.
void MainWindowAnswersTest::otherFailuresOfAnswers()
{
    QFETCH(RequestKind, answer);
    Window w(3, threeDocuments(), "doc-1");
    showUntilFirstRequest(w);
    QSignalSpy terminated(w.window.get(), &MainWindow::terminate);
    QString shown;
    QString details;
    closeNextBox([&](const QString& info, const QString& more) {
        shown = info;
        details = more;
    });
    w.fake->answersFailUnhandled = true;
    QString text = answerRoot("VoidResponse", QString());
    switch (answer) {
    case RequestKind::GetProvingData:
        QVERIFY_THROWS_EXCEPTION(QUnhandledException, w->processGetProvingDataResponse(text));
        break;
    case RequestKind::GetDocumentInfo:
        QVERIFY_THROWS_EXCEPTION(QUnhandledException, w->processGetDocumentInfoResponse(text));
        break;
    case RequestKind::GetDocumentPage:
        QVERIFY_THROWS_EXCEPTION(QUnhandledException, w->processGetDocumentPageResponse(text));
        break;
    case RequestKind::SetPdfSignatureAppearance:
        QVERIFY_THROWS_EXCEPTION(QUnhandledException, w->processSetPdfSignatureAppearanceResponse(text));
        break;
    default:
        QVERIFY_THROWS_EXCEPTION(QUnhandledException, w->processSignFinishResponse(text));
        break;
    }
    QCOMPARE(shown, translated("GeneralExceptionMessage"));
    QCOMPARE(details, QString::fromUtf8(QUnhandledException().what()));
    QCOMPARE(terminated.size(), 1);
    QVERIFY(WaitDialog::_waitDialogInstances.isEmpty());
}

QTEST_MAIN(MainWindowAnswersTest)
#include "tst_mainwindowanswers.moc"
