/*
 * Drives the PIN entry form through its static entry points and checks what each way of closing it
 * returns, what the form shows, where it opens and what it leaves behind. A test first hands
 * whenFormOpens a script (text to type, way to close, save box setting, callback) and then calls
 * needPin or needContextPin, which returns only once the form has closed. What the callback sees
 * of the open form is carried out in captured locals and compared afterwards.
 */
#include "core/appexception.h"
#include "tests/support/testsupport.h"
#include "tests/ui/pintestsupport.h"

#include <QLabel>

using pintest::Close;

class PinFormTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void result_data();
    void result();
    void savePinBox_data();
    void savePinBox();
    void textsAndEcho();
    void heightFixedAtFirstShow();
    void parentLookup();
    void secondRequestRefused();
    void activate();
    void pinLeavesNoTrace();
};

void PinFormTest::initTestCase()
{
    QVERIFY(testsupport::installTranslation("Penvora_en"));
}

void PinFormTest::result_data()
{
    // clang-format off
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Close>("how");
    QTest::addColumn<QString>("result");
    // A null string and an empty one compare equal, so this column is what tells a cancelled form
    // from a confirmed empty field.
    QTest::addColumn<bool>("null");
    QTest::newRow("ok") << "123456" << Close::Ok << "123456" << false;
    QTest::newRow("enter is ok") << "654321" << Close::Enter << "654321" << false;
    QTest::newRow("ok on empty field: empty, not null") << "" << Close::Ok << "" << false;
    QTest::newRow("cancel") << "123456" << Close::Cancel << "" << true;
    // Enter acts on the focused button: the typed 123456 is dropped here, while in the row "enter
    // is ok" the same key returns the text.
    QTest::newRow("tab to cancel, enter") << "123456" << Close::EnterOnCancel << "" << true;
    QTest::newRow("tab to ok, enter") << "123456" << Close::EnterOnOk << "123456" << false;
    QTest::newRow("escape") << "123456" << Close::Escape << "" << true;
    QTest::newRow("title bar close") << "123456" << Close::TitleBarClose << "" << true;
    QTest::newRow("rejected from outside") << "123456" << Close::RejectOpened << "" << true;
    // clang-format on
}

void PinFormTest::result()
{
    QFETCH(QString, typed);
    QFETCH(Close, how);
    QFETCH(QString, result);
    QFETCH(bool, null);
    pintest::whenFormOpens({typed, how});
    const QString pin = PinForm::needPin(pintest::slot(), pintest::token(), "PIN");
    QCOMPARE(pin, result);
    QCOMPARE(pin.isNull(), null);
    QVERIFY(!PinForm::_instance);
}

void PinFormTest::savePinBox_data()
{
    QTest::addColumn<bool>("before");
    // -1 leaves the save box as the form shows it, 0 clears it and 1 ticks it before the form is
    // closed.
    QTest::addColumn<int>("set");
    QTest::addColumn<Close>("how");
    QTest::addColumn<bool>("after");
    QTest::addColumn<bool>("null");
    QTest::newRow("kept checked, ok") << true << -1 << Close::Ok << true << false;
    // The box is written back on cancel too: savePin goes from true to false although the PIN is
    // null, so a null PIN does not mean that nothing changed.
    QTest::newRow("unchecked, cancel: still written") << true << 0 << Close::Cancel << false << true;
    QTest::newRow("unchecked, ok") << true << 0 << Close::Ok << false << false;
    QTest::newRow("checked from clear, escape") << false << 1 << Close::Escape << true << true;
}

void PinFormTest::savePinBox()
{
    QFETCH(bool, before);
    QFETCH(int, set);
    QFETCH(Close, how);
    QFETCH(bool, after);
    QFETCH(bool, null);
    // Starts as the opposite of the expected value, so the comparison below fails if the callback
    // never ran.
    bool shownChecked = !before;
    bool shown = false;
    pintest::whenFormOpens({"1111", how, set, [&](PinForm* form) {
                                auto* box = form->findChild<QCheckBox*>("chbSavePIN");
                                shown = box->isVisible();
                                shownChecked = box->isChecked();
                            }});
    // Works in both directions: its value decides whether the box opens ticked, and after the call
    // it holds the state the box was left in.
    bool savePin = before;
    const QString pin = PinForm::needContextPin(pintest::slot(), pintest::token(), "PIN", &savePin);
    QVERIFY(shown);
    QCOMPARE(shownChecked, before);
    QCOMPARE(savePin, after);
    QCOMPARE(pin.isNull(), null);
}

void PinFormTest::textsAndEcho()
{
    pintest::whenFormOpens({"", Close::Cancel, -1, [](PinForm* form) {
                                auto text = [form](const char* name) { return form->findChild<QLabel*>(name)->text(); };
                                // Without a translation tr() hands back the key on both sides and
                                // this line could still pass; the literal "Enter Signing PIN" on
                                // the next one would then fail.
                                QCOMPARE(text("lblPinTitle"), QObject::tr("PinFormInformation").arg("Signing PIN"));
                                QCOMPARE(text("lblPinTitle"), QString("Enter Signing PIN"));
                                QCOMPARE(text("tokenTitle"), QString("Token:"));
                                QCOMPARE(text("tokenValue"), QString("Card model 7"));
                                QCOMPARE(text("slotTitle"), QString("Slot:"));
                                // The bold tags in the slot name must be shown as typed. A QLabel
                                // in its default automatic format would render them, which the
                                // plain text format checked next prevents.
                                QCOMPARE(text("slotValue"), QString("Reader <b>0</b>"));
                                QCOMPARE(form->findChild<QLabel*>("slotValue")->textFormat(), Qt::PlainText);
                                auto* field = form->findChild<QLineEdit*>("lePin");
                                QCOMPARE(field->echoMode(), QLineEdit::Password);
                                QCOMPARE(field->placeholderText(), QString("Signing PIN"));
                                QCOMPARE(field->property("styling").toString(), QString("pin"));
                                QCOMPARE(form->findChild<QCheckBox*>("chbSavePIN")->text(),
                                         QObject::tr("SavePINText").arg("Signing PIN"));
                                QCOMPARE(form->windowTitle(), QString("Tarnwick Penvora"));
                                QVERIFY(form->windowFlags() & Qt::FramelessWindowHint);
                                QVERIFY(!(form->windowFlags() & Qt::WindowContextHelpButtonHint));
                                QCOMPARE(form->windowModality(), Qt::ApplicationModal);
                                QVERIFY(form->findChild<QPushButton*>("btnOk")->isDefault());
                            }});
    PinForm::needPin(pintest::slot("Reader <b>0</b>"), pintest::token("Card model 7"), "Signing PIN");
}

void PinFormTest::heightFixedAtFirstShow()
{
    // A fixed size has equal minimum and maximum, so maximumSize is enough to read it. The form
    // without the save box is 35 pixels lower: 298 becomes 263 at the same width.
    QSize withoutBox;
    pintest::whenFormOpens({"", Close::Cancel, -1, [&](PinForm* form) { withoutBox = form->maximumSize(); }});
    PinForm::needPin(pintest::slot(), pintest::token(), "PIN");
    QSize withBox;
    bool savePin = false;
    pintest::whenFormOpens({"", Close::Cancel, -1, [&](PinForm* form) {
                                withBox = form->maximumSize();
                                QCOMPARE(form->minimumSize(), withBox);
                            }});
    PinForm::needContextPin(pintest::slot(), pintest::token(), "PIN", &savePin);
    QCOMPARE(withBox, QSize(482, 298));
    QCOMPARE(withoutBox, QSize(482, 298 - 35));
}

// The parent is chosen by rank: a window with the accessible name MainWindowPkcs11 comes first,
// even when neither shown nor active, then the active window, then none.
void PinFormTest::parentLookup()
{
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    QWidget busyWindow;
    busyWindow.setAccessibleName("MainWindowPkcs11");
    // Where the form's place over it lies on the screen, which the form would otherwise be moved onto.
    busyWindow.move(400, 300);
    busyWindow.resize(600, 400);
    QCOMPARE(PinForm::findParentWindow(), &busyWindow);
    QWidget* parent = nullptr;
    QPoint placed;
    pintest::whenFormOpens({"", Close::Cancel, -1, [&](PinForm* form) {
                                parent = form->parentWidget();
                                placed = form->pos();
                            }});
    // Placed while it is built, before the save box is hidden.
    const int frameHeight =
        PinForm(nullptr, pintest::slot(), pintest::token(), "PIN").findChild<QFrame*>("frame")->sizeHint().height();
    PinForm::needPin(pintest::slot(), pintest::token(), "PIN");
    QCOMPARE(parent, &busyWindow);
    // The expected centre comes from the parent's size hint, not from its 600 by 400 size. A plain
    // QWidget without a layout has the hint -1 by -1, and -1 / 2 is 0 in integer division, so x is
    // 400 + 0 - 241 = 159.
    const QSize hint = busyWindow.sizeHint();
    QCOMPARE(placed, QPoint(400 + hint.width() / 2 - 482 / 2, 300 + hint.height() / 2 - frameHeight / 2));

    // Differs from the name above only in case, so the lookup must fall back to the active window.
    busyWindow.setAccessibleName("mainwindowpkcs11");
    QApplication::setActiveWindow(&other);
    QCOMPARE(PinForm::findParentWindow(), &other);
    other.hide();
    QApplication::setActiveWindow(nullptr);
    QCOMPARE(PinForm::findParentWindow(), nullptr);
    pintest::whenFormOpens({"", Close::Cancel, -1, [&](PinForm* form) { parent = form->parentWidget(); }});
    PinForm::needPin(pintest::slot(), pintest::token(), "PIN");
    QCOMPARE(parent, nullptr);
}

void PinFormTest::secondRequestRefused()
{
    QString refusal;
    bool firstStillOpen = false;
    // Asks for a second form while the outer needPin is still waiting. The inner call has to
    // throw; if it returned, refusal would stay empty and fail below.
    pintest::whenFormOpens({"2468", Close::Ok, -1, [&](PinForm* form) {
                                try {
                                    PinForm::needPin(pintest::slot(), pintest::token(), "PIN");
                                } catch (const AppException& e) {
                                    refusal = e.getMessage();
                                    QCOMPARE(e.getGeneralMessage(), AppException::defaultGeneralMessage());
                                }
                                // The refused request must neither clear nor replace the instance
                                // pointer, nor close the form it belongs to.
                                firstStillOpen = PinForm::_instance == form && form->isVisible();
                            }});
    QCOMPARE(PinForm::needPin(pintest::slot(), pintest::token(), "PIN"), QString("2468"));
    QCOMPARE(refusal, QString("PinForm is already opened!"));
    QVERIFY(firstStillOpen);
}

void PinFormTest::activate()
{
    PinForm::activate(false);
    PinForm::activate(true);
    QVERIFY(!PinForm::_instance);
    Qt::WindowStates minimised, again, restored;
    pintest::whenFormOpens({"", Close::Cancel, -1, [&](PinForm* form) {
                                PinForm::activate(false);
                                minimised = form->windowState();
                                // Repeated to show that false means minimise and does not toggle:
                                // the state must stay as the first call left it.
                                PinForm::activate(false);
                                again = form->windowState();
                                PinForm::activate(true);
                                restored = form->windowState();
                            }});
    PinForm::needPin(pintest::slot(), pintest::token(), "PIN");
    QVERIFY(minimised & Qt::WindowMinimized);
    QCOMPARE(again, minimised);
    QVERIFY(!(restored & Qt::WindowMinimized));
    QVERIFY(restored & Qt::WindowActive);
}

// The typed PIN is neither logged nor left in the field after the form has closed.
void PinFormTest::pinLeavesNoTrace()
{
    QLineEdit* field = nullptr;
    // Replaced only when the finished handler runs, so the empty result expected at the end cannot
    // come from a handler that was never called.
    QString leftInField = "not read";
    pintest::whenFormOpens({"97531", Close::Ok, -1, [&](PinForm* form) {
                                field = form->findChild<QLineEdit*>("lePin");
                                // Runs after the form's own handlers of its close.
                                connect(form, &QDialog::finished, field, [&] { leftInField = field->text(); });
                            }});
    dialogtest::LogLines log;
    QCOMPARE(PinForm::needPin(pintest::slot(), pintest::token(), "PIN"), QString("97531"));
    QVERIFY(!log.all().join('\n').contains("97531"));
    // Shows that lines were being collected at all; an empty log would also pass the check above.
    QVERIFY(log.all().contains("Button ok clicked"));
    QCOMPARE(leftInField, QString());
}

QTEST_MAIN(PinFormTest)
#include "tst_pinform.moc"
