/*
 * Tests the question that asks whether to close the application, from its possible answers to its
 * texts, position and height. askToClose() returns only when the question has been answered, so a
 * test first arranges the answer with whenAsked() and then makes the call. The callback waits
 * until CloseDialog::_instance is visible, lets the test inspect it, and answers through answer().
 * A positive answer and terminationRequested outlive a single call, and init() resets both so that
 * the tests do not depend on their order.
 */
#include "core/terminationrequested.h"
#include "tests/support/testsupport.h"
#include "tests/ui/dialogtestsupport.h"
#include "tests/ui/uitestsupport.h"
#include "ui/closedialog.h"
#include "ui/widgets/overlay.h"
#include "ui/widgets/titlebar.h"

#include <QLabel>
#include <QPushButton>
#include <QTranslator>
#include <QtTest>

using dialogtest::ParentWindow;

namespace {

// Stands in for a translation whose question is much longer than the English one.
class LongQuestion : public QTranslator
{
public:
    // Any other text gets a null string, which tells Qt that this translator has no entry, and the
    // lookup goes on elsewhere.
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        if (QByteArray(context) == "QObject" && QByteArray(source) == "CloseUnsigned")
            return QString("All the documents of this session are still unsigned. ").repeated(8);
        return {};
    }
};

// The ways to answer the question. EnterOnYes and EnterOnNo reach the button with the Tab key and
// press Return, so they also cover the focus order.
enum class Answer { Yes, No, Escape, TitleBarClose, EnterOnYes, EnterOnNo };

// Must run while the question is open, because it uses _instance without checking it; whenAsked()
// ensures that. The buttons are found by object name, so renaming them in the form breaks these
// lookups.
void answer(Answer how)
{
    CloseDialog* dialog = CloseDialog::_instance;
    switch (how) {
    case Answer::Yes:
        QTest::mouseClick(dialog->findChild<QPushButton*>("btnYes"), Qt::LeftButton);
        break;
    case Answer::No:
        QTest::mouseClick(dialog->findChild<QPushButton*>("btnNo"), Qt::LeftButton);
        break;
    case Answer::Escape:
        QTest::keyClick(dialog, Qt::Key_Escape);
        break;
    case Answer::TitleBarClose:
        // Emits the title bar's signal directly, so this covers what the dialog does with the
        // signal and not the button that normally sends it.
        emit dialog->findChild<TitleBar*>()->closeBtnClicked();
        break;
    case Answer::EnterOnYes:
    case Answer::EnterOnNo:
        QVERIFY(uitest::tabTo(dialog->findChild<QPushButton*>(how == Answer::EnterOnYes ? "btnYes" : "btnNo")));
        uitest::pressReturn(dialog);
        break;
    }
}

// Answers the question once it is open, after letting `inspect` look at it.
void whenAsked(Answer how, std::function<void(CloseDialog*)> inspect = {})
{
    // Existence alone is not enough: the instance may be there before it is shown, and mouse or
    // key events need a visible dialog.
    dialogtest::whenReady([] { return CloseDialog::_instance && CloseDialog::_instance->isVisible(); },
                          [how, inspect] {
                              // Calling an empty std::function throws, and the default argument is
                              // an empty one.
                              if (inspect)
                                  inspect(CloseDialog::_instance);
                              answer(how);
                          });
}

}

// Lets Answer travel through the QVariant cells of a test table. The macro specialises a Qt
// template and so has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Answer)

class CloseDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void answers_data();
    void answers();
    void yesIsRemembered();
    void terminationAnswersWithoutAsking();
    void terminateAnswersTheOpenQuestion();
    void terminateWithoutQuestionOnlyLogs();
    void formTextsPlacementAndOverlay();
    void longQuestionMakesItTaller();
};

// Qt Test calls this before each test function and each data row. Without the reset, the "yes" row
// would leave a remembered answer and the next row would get true without any question.
void CloseDialogTest::init()
{
    terminationRequested = false;
    CloseDialog::resetIsPositive();
}

void CloseDialogTest::answers_data()
{
    QTest::addColumn<Answer>("how");
    QTest::addColumn<bool>("result");
    QTest::newRow("yes") << Answer::Yes << true;
    QTest::newRow("no") << Answer::No << false;
    // Escape and the title bar's close button count as "no": the application stays open.
    QTest::newRow("escape") << Answer::Escape << false;
    QTest::newRow("title bar close") << Answer::TitleBarClose << false;
    QTest::newRow("tab to yes, enter") << Answer::EnterOnYes << true;
    QTest::newRow("tab to no, enter") << Answer::EnterOnNo << false;
}

void CloseDialogTest::answers()
{
    QFETCH(Answer, how);
    QFETCH(bool, result);
    ParentWindow window;
    whenAsked(how);
    QCOMPARE(CloseDialog::askToClose(&window, &window), result);
    QCOMPARE(CloseDialog::isPositive(), result);
    // The instance has to be gone once the call returns, or the next whenAsked() could find the
    // old dialog.
    QVERIFY(!CloseDialog::_instance);
    // Only the negative rows ask again. After a "yes" the second call opens no question, which
    // yesIsRemembered() covers.
    if (!result) {
        // Not remembered: the next close asks again.
        whenAsked(Answer::No);
        QCOMPARE(CloseDialog::askToClose(&window, &window), false);
    }
}

void CloseDialogTest::yesIsRemembered()
{
    ParentWindow window;
    whenAsked(Answer::Yes);
    QVERIFY(CloseDialog::askToClose(&window, &window));
    {
        // The scope limits the log capture to the second call. No answer is arranged for it, and
        // the single log line shows that the call returned without going further.
        dialogtest::LogLines log;
        QVERIFY(CloseDialog::askToClose(&window, &window));
        QCOMPARE(log.all(), QStringList{"CloseDialog asking"});
    }
    // Forgetting the "yes" brings the question back, and this time it can be answered with "no".
    CloseDialog::resetIsPositive();
    whenAsked(Answer::No);
    QVERIFY(!CloseDialog::askToClose(&window, &window));
}

void CloseDialogTest::terminationAnswersWithoutAsking()
{
    ParentWindow window;
    terminationRequested = true;
    dialogtest::LogLines log;
    QVERIFY(CloseDialog::askToClose(&window, &window));
    QCOMPARE(log.all(), QStringList{"CloseDialog asking"});
    // The true result comes from the termination flag alone and is not stored as a positive
    // answer.
    QVERIFY(!CloseDialog::isPositive());
}

void CloseDialogTest::terminateAnswersTheOpenQuestion()
{
    ParentWindow window;
    // Calls terminate() from inside the open question, in place of an answer.
    dialogtest::whenReady([] { return CloseDialog::_instance && CloseDialog::_instance->isVisible(); },
                          [] { CloseDialog::terminate(); });
    dialogtest::LogLines log;
    QVERIFY(CloseDialog::askToClose(&window, &window));
    QVERIFY(CloseDialog::isPositive());
    // Looks for single lines instead of comparing the whole log, because opening the question logs
    // too. The spaces in the next text are part of the match.
    QVERIFY(log.all().contains("CloseDialog Terminating"));
    QVERIFY(log.all().contains("CloseDialog  positive  closing "));
    // No answer is arranged here: terminate() has left a remembered "yes", so the call returns at
    // once.
    QVERIFY(CloseDialog::askToClose(&window, &window));
}

void CloseDialogTest::terminateWithoutQuestionOnlyLogs()
{
    dialogtest::LogLines log;
    CloseDialog::terminate();
    QCOMPARE(log.all(), QStringList{"CloseDialog Terminating"});
    // Without an open question, terminate() must not leave a "yes" that would let a later close go
    // through unasked.
    QVERIFY(!CloseDialog::isPositive());
}

void CloseDialogTest::formTextsPlacementAndOverlay()
{
    QVERIFY(testsupport::installTranslation("Penvora_en"));
    ParentWindow window;
    window.move(50, 30);
    window.resize(700, 420);
    window.show();
    // Set by the callback while askToClose() runs, which is why capturing it by reference is fine.
    QWidget* cover = nullptr;
    whenAsked(Answer::No, [&](CloseDialog* dialog) {
        QCOMPARE(dialog->findChild<QLabel*>("lblQuestion")->text(),
                 QString("Do you really want to close the application without signing the documents?"));
        QCOMPARE(dialog->findChild<QPushButton*>("btnYes")->text(), QString("Yes"));
        QCOMPARE(dialog->findChild<QPushButton*>("btnNo")->text(), QString("No"));
        QCOMPARE(dialog->windowTitle(), QString("Tarnwick Penvora"));
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        QVERIFY(dialog->windowFlags() & Qt::FramelessWindowHint);
        // Equal limits mean that the height is fixed.
        QCOMPARE(dialog->minimumHeight(), dialog->maximumHeight());
        // 400 and 225 are the halves of 800 by 450, not of the 700 by 420 set above, so the
        // position does not follow the window's current size. The overlay below does have that
        // size.
        QCOMPARE(dialog->x(), 50 + 400 - dialog->width() / 2);
        // The vertical position is worked out from the frame's size hint, not from the final
        // height of the dialog.
        QCOMPARE(dialog->y(), 30 + 225 - dialog->findChild<QFrame*>("frame")->sizeHint().height() / 2);
        cover = window.findChild<Overlay*>();
        QVERIFY(cover && cover->isVisible());
        QCOMPARE(cover->size(), QSize(700, 420));
    });
    QVERIFY(!CloseDialog::askToClose(&window, &window));
    // Shows that the callback got as far as finding the overlay. The pointer is only compared with
    // null, as the overlay itself is gone by now, which the next line checks.
    QVERIFY(cover);
    QVERIFY(!window.findChild<Overlay*>());
}

void CloseDialogTest::longQuestionMakesItTaller()
{
    int shortHeight = 0;
    int longHeight = 0;
    whenAsked(Answer::No, [&](CloseDialog* dialog) { shortHeight = dialog->height(); });
    // The question also works without a parent and without a window to cover.
    QVERIFY(!CloseDialog::askToClose(nullptr, nullptr));
    LongQuestion translator;
    // Installed after the first question, so only the second one shows the long text. Qt asks the
    // translator installed last first.
    QCoreApplication::installTranslator(&translator);
    whenAsked(Answer::No, [&](CloseDialog* dialog) {
        longHeight = dialog->height();
        QCOMPARE(dialog->minimumHeight(), longHeight);
        QCOMPARE(dialog->maximumHeight(), longHeight);
        QVERIFY(dialog->findChild<QLabel*>("lblQuestion")->wordWrap());
    });
    QVERIFY(!CloseDialog::askToClose(nullptr, nullptr));
    // Taken out before the last check, which returns on failure, so the long text does not reach
    // other tests.
    QCoreApplication::removeTranslator(&translator);
    QVERIFY2(longHeight > shortHeight + 40, qPrintable(QString("%1 vs %2").arg(longHeight).arg(shortHeight)));
}

QTEST_MAIN(CloseDialogTest)
#include "tst_closedialog.moc"
