/*
 * Drives UpdaterDialog and AuthenticationForm through their child widgets and checks layout,
 * texts, results and the code the program ends with. Widgets are looked up by object name, so
 * renaming one in a form breaks the tests here. Clicks that may end the program go through
 * exitCodeOf, which turns the end of the event loop into a number to compare. AuthenticationForm
 * runs its own loop in exec(), so its input is queued before that call. Theme and translators
 * belong to the whole application, so the tests that change them set them back at their end.
 */
#include "tests/support/testsupport.h"
#include "tests/ui/uitestsupport.h"
#include "updater/ui/authenticationform.h"
#include "updater/ui/updaterdialog.h"
#include "updater/updaterresult.h"

#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

#include <cstdio>

namespace {

// Has to differ from the codes the tests expect from a button, or a timeout would pass for a real
// end of the program.
constexpr int noExit = -1;

// Runs the application's event loop around the action and returns the code the loop was ended with,
// or noExit when nothing ended it.
int exitCodeOf(const std::function<void()>& action)
{
    // Ends the loop when the action does not. Without it a test that expects noExit would hang in
    // exec().
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, [] { QCoreApplication::exit(noExit); });
    // A zero timer fires only once exec() is running. Calling the action directly would be too
    // early, because an exit() before the loop starts has no effect.
    QTimer::singleShot(0, action);
    // The 300 ms count from here and include the time the action takes. A test that expects noExit
    // waits for them to pass.
    timeout.start(300);
    return QCoreApplication::exec();
}

// Searches the children recursively and returns null when no push button has that name. The
// callers use the result unchecked, so the name must match the form.
QPushButton* button(QWidget& dialog, const char* name)
{
    return dialog.findChild<QPushButton*>(QLatin1String(name));
}

}

// Qt Test runs the private slots in the order of declaration and calls a slot ending in _data
// first to get the rows for the test of the same name. The tests build their own windows, so only
// the application's theme and translators and the screenshot folder carry over between them.
class UpdaterDialogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void textsOfTheForm();
    void stageLayout_data();
    void stageLayout();
    void stageOutsideTheRangeChangesNothing();
    void buttonsEndTheProgram_data();
    void buttonsEndTheProgram();
    void okOnTheOfferAsksForTheInstaller();
    void titleBarCloseRejectsAndEndsWithZero();
    void dragIsRounded_data();
    void dragIsRounded();
    void loginKeepsWhatOkTook_data();
    void loginKeepsWhatOkTook();
    void longTextsGrowTheHeight_data();
    void longTextsGrowTheHeight();
    void loginLabelsAreCentredOnTheirFields_data();
    void loginLabelsAreCentredOnTheirFields();
    void enterOnTheFocusedLaterDeclines();
    void loginEnter_data();
    void loginEnter();

private:
    // A failed check in here marks the test as failed but returns only from save(), so the calling
    // test goes on.
    void save(QWidget& window, const QString& name);
    // Folder for the screenshots, set once in initTestCase before save() uses it.
    QString _shots;
};

void UpdaterDialogTest::initTestCase()
{
    // The tests compare English texts such as "Cancel", so the translation has to be installed
    // before a dialog is built.
    QVERIFY(testsupport::installTranslation(QStringLiteral("Penvora_en")));
    // The current directory is used only when the variable is not set.
    _shots = qEnvironmentVariable("PENVORA_SCREENSHOT_DIR", QDir::currentPath());
    QVERIFY(QDir().mkpath(_shots));
}

// Saves a picture of the window and checks that every text in it shows whole.
void UpdaterDialogTest::save(QWidget& window, const QString& name)
{
    const QString path = _shots + QLatin1Char('/') + name;
    // grab() renders the widget itself into a pixmap, so other windows on the screen cannot get
    // into the picture.
    QVERIFY(window.grab().save(path));
    std::printf("screenshot: %s\n", qPrintable(path));
    // Flushed at once, so that the path appears next to the test's other output even when stdout
    // is buffered.
    std::fflush(stdout);
    QVERIFY2(uitest::clippedText(&window).isEmpty(), qPrintable(name + ": " + uitest::clippedText(&window)));
}

void UpdaterDialogTest::textsOfTheForm()
{
    UpdaterDialog dialog;
    QCOMPARE(button(dialog, "btnOK")->text(), QStringLiteral("OK"));
    QCOMPARE(button(dialog, "btnCancel")->text(), QStringLiteral("Cancel"));
    QVERIFY(button(dialog, "btnOK")->isDefault());
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("pipeOwner1Lbl"))->text(), QObject::tr("AppName"));
    // tr() returns the key itself when a translation is missing. The comparison above would then
    // pass with "AppName" on both sides, so this line proves that a translation was found.
    QVERIFY(QObject::tr("AppName") != QStringLiteral("AppName"));
    QVERIFY(dialog.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(dialog.findChild<QGraphicsView*>(QStringLiteral("gvWaitAnim"))->scene());
    dialog.setText(QStringLiteral("<b>bold</b>"));
    dialog.setBtnOkText(QStringLiteral("Download now"));
    // QLabel::text() returns the source with its tags, so this shows that the text arrives
    // unchanged, not how it is drawn.
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("lblInfo"))->text(), QStringLiteral("<b>bold</b>"));
    QCOMPARE(button(dialog, "btnOK")->text(), QStringLiteral("Download now"));
}

// A stage that is busy shows the ring and btnCancel, and a final one shows only btnOK. The offer
// of a new version is the one row with both buttons.
void UpdaterDialogTest::stageLayout_data()
{
    QTest::addColumn<int>("stage");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<bool>("busy");

    QTest::newRow("searching") << int(SearchingStage) << false << true << true;
    QTest::newRow("new version") << int(NewVersionStage) << true << true << false;
    QTest::newRow("up to date") << int(UpToDateStage) << true << false << false;
    QTest::newRow("downloading") << int(DownloadingStage) << false << true << true;
    QTest::newRow("error") << int(ErrorStage) << true << false << false;
}

void UpdaterDialogTest::stageLayout()
{
    QFETCH(int, stage);
    QFETCH(bool, ok);
    QFETCH(bool, cancel);
    QFETCH(bool, busy);

    UpdaterDialog dialog;
    // Start from the opposite layout, so that every part has to change.
    dialog.setUpdaterStage(busy ? NewVersionStage : SearchingStage);
    // For the "searching" row the dialog goes from NewVersionStage to SearchingStage: btnOK has to
    // vanish and the ring has to appear.
    dialog.setUpdaterStage(static_cast<UpdaterDialogStage>(stage));
    // The dialog is never shown here, so isVisible() would be false for its children.
    // isVisibleTo() tells whether the child would show if the dialog did.
    QCOMPARE(button(dialog, "btnOK")->isVisibleTo(&dialog), ok);
    QCOMPARE(button(dialog, "btnCancel")->isVisibleTo(&dialog), cancel);
    QCOMPARE(dialog.findChild<QGraphicsView*>(QStringLiteral("gvWaitAnim"))->isVisibleTo(&dialog), busy);
    const Qt::Alignment alignment = busy ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter;
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("lblInfo"))->alignment(), alignment);
}

// An unknown stage keeps the layout of SearchingStage but still replaces the stored stage. In
// SearchingStage btnCancel would end the program with ExitedWithoutMessage; after -1 the same
// click must end nothing, so the loop runs into the timeout and gives noExit.
void UpdaterDialogTest::stageOutsideTheRangeChangesNothing()
{
    UpdaterDialog dialog;
    dialog.setUpdaterStage(SearchingStage);
    // The layout is checked after each value, because a later one could hide a change made by an
    // earlier one.
    for (int stage : {0, 6, -1}) {
        dialog.setUpdaterStage(static_cast<UpdaterDialogStage>(stage));
        QVERIFY(!button(dialog, "btnOK")->isVisibleTo(&dialog));
        QVERIFY(button(dialog, "btnCancel")->isVisibleTo(&dialog));
        QVERIFY(dialog.findChild<QGraphicsView*>(QStringLiteral("gvWaitAnim"))->isVisibleTo(&dialog));
    }
    // The stored stage decides the buttons: none of them acts outside the table.
    QCOMPARE(exitCodeOf([&] { button(dialog, "btnCancel")->click(); }), noExit);
}

// The code depends on the stage and not on the button alone: btnCancel gives ExitedWithoutMessage
// while searching, but FoundNewVersion once an offer was made, also during the download.
void UpdaterDialogTest::buttonsEndTheProgram_data()
{
    // clang-format off
    QTest::addColumn<int>("stage");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("code");

    QTest::newRow("cancel while searching") << int(SearchingStage) << "btnCancel" << int(ExitedWithoutMessage);
    QTest::newRow("cancel on the offer") << int(NewVersionStage) << "btnCancel" << int(FoundNewVersion);
    QTest::newRow("ok when up to date") << int(UpToDateStage) << "btnOK" << int(HasActualVersion);
    QTest::newRow("cancel while downloading") << int(DownloadingStage) << "btnCancel" << int(FoundNewVersion);
    QTest::newRow("ok on an error") << int(ErrorStage) << "btnOK" << int(EndedWithError);
    // clang-format on
}

void UpdaterDialogTest::buttonsEndTheProgram()
{
    QFETCH(int, stage);
    // This local variable hides the helper button(), which is why the click below calls findChild
    // itself.
    QFETCH(QString, button);
    QFETCH(int, code);

    UpdaterDialog dialog;
    dialog.setUpdaterStage(static_cast<UpdaterDialogStage>(stage));
    // Has to be registered before the click. Qt Test fails the test if the message does not come,
    // so this also checks the log line. The closing $ keeps a stage 1 from matching a logged 12.
    QTest::ignoreMessage(
        QtInfoMsg, QRegularExpression(QStringLiteral("^Button .* was clicked with stage number: %1$").arg(stage)));
    QCOMPARE(exitCodeOf([&] { dialog.findChild<QPushButton*>(button)->click(); }), code);
}

void UpdaterDialogTest::okOnTheOfferAsksForTheInstaller()
{
    UpdaterDialog dialog;
    dialog.setUpdaterStage(NewVersionStage);
    // The spy has to be connected before the click, or the signal would be missed. With btnOK on
    // the offer the program must go on running, so noExit is the expected result here.
    QSignalSpy asked(&dialog, &UpdaterDialog::downloadNewVersion);
    QCOMPARE(exitCodeOf([&] { button(dialog, "btnOK")->click(); }), noExit);
    QCOMPARE(asked.count(), 1);
}

void UpdaterDialogTest::titleBarCloseRejectsAndEndsWithZero()
{
    UpdaterDialog dialog;
    dialog.setUpdaterStage(NewVersionStage);
    // Needed for the end of the program: Qt quits when the last visible window is closed, and a
    // dialog that was never shown would not count.
    dialog.show();
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    // The dialog sets no code: the application quits with its last window.
    QCOMPARE(exitCodeOf([&] { button(dialog, "closeBtn")->click(); }), int(ExitedWithoutMessage));
    QCOMPARE(rejected.count(), 1);
    QVERIFY(!dialog.isVisible());
}

// The window starts at (100, 100) and the vector is subtracted. For 0.5 the result 99.5 rounds to
// 100, so the window stays; for -0.5 the result 100.5 rounds to 101. In the last row 99.6 gives
// 100 and 100.6 gives 101.
void UpdaterDialogTest::dragIsRounded_data()
{
    QTest::addColumn<QVector2D>("vector");
    QTest::addColumn<QPoint>("position");

    QTest::newRow("whole") << QVector2D(10, -20) << QPoint(90, 120);
    QTest::newRow("half down stays") << QVector2D(0.5f, 0.5f) << QPoint(100, 100);
    QTest::newRow("half up moves away from zero") << QVector2D(-0.5f, -0.5f) << QPoint(101, 101);
    QTest::newRow("nearest") << QVector2D(0.4f, -0.6f) << QPoint(100, 101);
}

void UpdaterDialogTest::dragIsRounded()
{
    QFETCH(QVector2D, vector);
    QFETCH(QPoint, position);

    UpdaterDialog dialog;
    AuthenticationForm form;
    // Both windows must follow the same rounding. The casts give the list one element type, which
    // the compiler cannot deduce from two different classes.
    for (QDialog* window : {static_cast<QDialog*>(&dialog), static_cast<QDialog*>(&form)}) {
        window->move(100, 100);
        // Called by name, so dragTitleBar has to stay known to the meta-object system with exactly
        // a QVector2D argument; otherwise invokeMethod returns false. Within one thread the call
        // is direct, so the position can be read right after it.
        QVERIFY(QMetaObject::invokeMethod(window, "dragTitleBar", Q_ARG(QVector2D, vector)));
        QCOMPARE(window->pos(), position);
    }
}

// The same user name and password are typed for each row, so the empty strings show that Cancel
// and the title bar hand out nothing of what was typed.
void UpdaterDialogTest::loginKeepsWhatOkTook_data()
{
    // clang-format off
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");

    QTest::newRow("ok") << "btnOk" << int(QDialog::Accepted) << "alice" << "s3cret pass";
    QTest::newRow("cancel") << "btnCancel" << int(QDialog::Rejected) << "" << "";
    QTest::newRow("title bar close") << "closeBtn" << int(QDialog::Rejected) << "" << "";
    // clang-format on
}

void UpdaterDialogTest::loginKeepsWhatOkTook()
{
    QFETCH(QString, button);
    QFETCH(int, result);
    QFETCH(QString, user);
    QFETCH(QString, password);

    AuthenticationForm form;
    QVERIFY(form.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(form.findChild<QLineEdit*>(QStringLiteral("lePass"))->echoMode(), QLineEdit::Password);
    // exec() blocks until the form is closed, so typing and clicking are queued first and run
    // inside its loop. The captured references stay valid because exec() returns before this
    // function does.
    QTimer::singleShot(0, &form, [&] {
        QTest::keyClicks(form.findChild<QLineEdit*>(QStringLiteral("leUsrName")), QStringLiteral("alice"));
        QTest::keyClicks(form.findChild<QLineEdit*>(QStringLiteral("lePass")), QStringLiteral("s3cret pass"));
        form.findChild<QPushButton*>(button)->click();
    });
    QCOMPARE(form.exec(), result);
    QCOMPARE(form.username(), user);
    QCOMPARE(form.password(), password);
}

// The rows cover a long error text in two languages, a notice of several paragraphs with a link,
// and a two-line progress text beside the ring. The Slovak text is given directly and needs no
// translator.
void UpdaterDialogTest::longTextsGrowTheHeight_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<int>("stage");
    QTest::addColumn<QString>("text");
    const QString slovak =
        QStringLiteral("<p>Sťahovanie aktualizácie zlyhalo. Skontrolujte pripojenie na internet a skúste "
                       "to znova. Server https://updates.penvora.invalid/version.xml neodpovedá.</p>");
    const QString english =
        QStringLiteral("<p>Downloading the update failed. Check your internet connection and try "
                       "again. The server https://updates.penvora.invalid/version.xml did not answer.</p>");
    const QString notice =
        QStringLiteral("<p>Signing with tokens of three more makers.</p><p>Faster listing of certificates.</p>"
                       "<p>Fixes for the proxy login.</p><p>Note: Find out what is new on the product page:<br/> "
                       "<a href=\"https://www.example.com/penvora\">https://www.example.com/penvora</a></p>");
    const QString progress = QStringLiteral("Downloading...<br/>Penvora.msi .. 0/2 MB");
    // clang-format off
    QTest::newRow("light-en") << uitest::lightTheme << int(ErrorStage) << english;
    QTest::newRow("dark-en") << uitest::darkTheme << int(ErrorStage) << english;
    QTest::newRow("light-sk") << uitest::lightTheme << int(ErrorStage) << slovak;
    QTest::newRow("dark-sk") << uitest::darkTheme << int(ErrorStage) << slovak;
    QTest::newRow("notice-light") << uitest::lightTheme << int(NewVersionStage) << notice;
    QTest::newRow("notice-dark") << uitest::darkTheme << int(NewVersionStage) << notice;
    QTest::newRow("progress-light") << uitest::lightTheme << int(DownloadingStage) << progress;
    QTest::newRow("progress-dark") << uitest::darkTheme << int(DownloadingStage) << progress;
    // clang-format on
}

// A text longer than the form wraps at the form's width, and the window grows down as far as the
// text needs, also beside the busy ring; it never widens, and a short text gives the form back.
void UpdaterDialogTest::longTextsGrowTheHeight()
{
    QFETCH(QString, theme);
    QFETCH(int, stage);
    QFETCH(QString, text);
    uitest::applyTheme(theme);
    UpdaterDialog dialog;
    dialog.setUpdaterStage(static_cast<UpdaterDialogStage>(stage));
    // Set before the window is shown, so that the size read below is the one for a short text. It
    // is the measure for growing and for shrinking back.
    dialog.setText(QStringLiteral("Short."));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The form's size holds a short text; beside the busy ring a line needs a little more.
    const QSize shortSize = dialog.size();
    QCOMPARE(shortSize.width(), 486);
    // DownloadingStage is the only stage in the rows with the busy ring, so only there may the
    // starting height exceed 185.
    QVERIFY(stage == DownloadingStage ? shortSize.height() > 185 : shortSize.height() == 185);
    // The top left corner has to stay here when the text grows, which proves that the window
    // extends downwards.
    const QPoint place = dialog.pos();
    dialog.setText(text);
    // Gives the layout time to settle before the picture is taken and the sizes are read.
    QTest::qWait(100);
    // The row's tag is part of the file name, so that the rows do not overwrite each other's
    // pictures.
    save(dialog, QStringLiteral("updaterdialog-long-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
    QCOMPARE(dialog.width(), 486);
    QVERIFY(dialog.height() >= shortSize.height());
    QCOMPARE(dialog.pos(), place);
    // Repeats the check of save(), whose failure would not stop this function.
    QVERIFY2(uitest::clippedText(&dialog).isEmpty(), qPrintable(uitest::clippedText(&dialog)));
    auto* label = dialog.findChild<QLabel*>(QStringLiteral("lblInfo"));
    // A height of two lines or more proves that the text was wrapped or broken and not squeezed
    // into one line.
    QVERIFY(label->height() >= 2 * label->fontMetrics().lineSpacing());
    QVERIFY(label->geometry().right() < dialog.width());
    dialog.setText(QStringLiteral("Short."));
    // The window may shrink only after a later layout pass, so the size is polled instead of
    // compared once.
    QTRY_COMPARE(dialog.size(), shortSize);
    uitest::applyTheme(uitest::lightTheme);
}

void UpdaterDialogTest::loginLabelsAreCentredOnTheirFields_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("language");
    // clang-format off
    QTest::newRow("light") << uitest::lightTheme << "en";
    QTest::newRow("dark") << uitest::darkTheme << "en";
    QTest::newRow("light-sk") << uitest::lightTheme << "sk";
    QTest::newRow("dark-sk") << uitest::darkTheme << "sk";
    // clang-format on
}

void UpdaterDialogTest::loginLabelsAreCentredOnTheirFields()
{
    QFETCH(QString, theme);
    QFETCH(QString, language);
    uitest::applyTheme(theme);
    QTranslator texts;
    QVERIFY(texts.load(QStringLiteral("Penvora_") + language, testsupport::binDir()));
    // Qt asks the translator installed last first, so these texts win over the ones from
    // initTestCase. It has to happen before the form is built.
    QCoreApplication::installTranslator(&texts);
    // Also runs when a check returns early. Locals are destroyed in reverse order, so the form
    // goes first, then the translator is removed, and only then is texts destroyed.
    const auto restore = qScopeGuard([&texts] { QCoreApplication::removeTranslator(&texts); });
    AuthenticationForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The form may still be laid out once more after it is exposed: wait for the labels to settle.
    const auto offCentre = [&form]() {
        QStringList off;
        for (const auto& [labelName, fieldName] :
             {std::pair("lblUsrName", "leUsrName"), std::pair("lblPass", "lePass")}) {
            const auto* label = form.findChild<QLabel*>(QLatin1String(labelName));
            const auto* field = form.findChild<QLineEdit*>(QLatin1String(fieldName));
            // Works out where the text itself lies inside the label. The label can be taller than
            // its text, so the middle of the widget would prove nothing about the text.
            const QRect text = QStyle::alignedRect(label->layoutDirection(), label->alignment(),
                                                   label->fontMetrics().size(0, label->text()), label->contentsRect());
            // Both middles are mapped to the form, since positions inside two different widgets
            // cannot be compared.
            const int textMiddle = label->mapTo(&form, text.center()).y();
            const int fieldMiddle = field->mapTo(&form, field->rect().center()).y();
            // One pixel is allowed because QRect::center() rounds to whole pixels. Text at 40 with
            // the field at 41 passes, with the field at 42 it is reported.
            if (std::abs(textMiddle - fieldMiddle) > 1)
                off << QStringLiteral("%1: text at %2, field at %3").arg(labelName).arg(textMiddle).arg(fieldMiddle);
        }
        return off.join(QStringLiteral("; "));
    };
    QTRY_VERIFY2(offCentre().isEmpty(), qPrintable(offCentre()));
    save(form, QStringLiteral("proxylogin-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
    uitest::applyTheme(uitest::lightTheme);
}

// Tab to "Later" and Enter declines the offer; it does not start the download as the default would.
void UpdaterDialogTest::enterOnTheFocusedLaterDeclines()
{
    UpdaterDialog dialog;
    dialog.setUpdaterStage(NewVersionStage);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QSignalSpy asked(&dialog, &UpdaterDialog::downloadNewVersion);
    QCOMPARE(exitCodeOf([&] {
                 // A failure here leaves only the lambda. Return is then not pressed, the loop
                 // times out, and the comparison with FoundNewVersion fails too.
                 QVERIFY(uitest::tabTo(button(dialog, "btnCancel")));
                 uitest::pressReturn(&dialog);
             }),
             int(FoundNewVersion));
    QCOMPARE(asked.count(), 0);
    // Goes on with the same dialog, since the first run ended only the event loop. Now the signal
    // must come once and the program must keep running.
    QCOMPARE(exitCodeOf([&] {
                 QVERIFY(uitest::tabTo(button(dialog, "btnOK")));
                 uitest::pressReturn(&dialog);
             }),
             noExit);
    QCOMPARE(asked.count(), 1);
}

// Enter in the password field acts like OK, while on a focused btnCancel it must reject and leave
// the user name empty.
void UpdaterDialogTest::loginEnter_data()
{
    // clang-format off
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("user");
    QTest::newRow("in the password field: OK") << "lePass" << int(QDialog::Accepted) << "alice";
    QTest::newRow("on OK") << "btnOk" << int(QDialog::Accepted) << "alice";
    QTest::newRow("on Cancel") << "btnCancel" << int(QDialog::Rejected) << "";
    // clang-format on
}

void UpdaterDialogTest::loginEnter()
{
    QFETCH(QString, focus);
    QFETCH(int, result);
    QFETCH(QString, user);
    AuthenticationForm form;
    QTimer::singleShot(0, &form, [&] {
        QTest::keyClicks(form.findChild<QLineEdit*>(QStringLiteral("leUsrName")), QStringLiteral("alice"));
        QTest::keyClicks(form.findChild<QLineEdit*>(QStringLiteral("lePass")), QStringLiteral("secret"));
        // The fields are filled first, because the focus moves to the widget under test only here.
        QVERIFY(uitest::tabTo(form.findChild<QWidget*>(focus)));
        uitest::pressReturn(&form);
    });
    QCOMPARE(form.exec(), result);
    QCOMPARE(form.username(), user);
}

// Creates a QApplication, which widgets need. The moc file is included below because the class
// with Q_OBJECT is defined in this source file.
QTEST_MAIN(UpdaterDialogTest)
#include "tst_updaterdialog.moc"
