/*
 * Drives DocumentsView, the side list of documents, together with a real DocumentList, and checks
 * that clicks and program calls reach the list and come back as button styles, icons and signals.
 * Fixture builds both from generated JSON, and its helpers press the name or info button of the
 * document at an index. Most state is read from dynamic properties such as "styling" and from the
 * list's current index, which is -1 until something is selected. Signal spies are created after
 * the preparing clicks where only later emissions should count. Later tests cover the animated
 * width of the list and the shortening of long names.
 */
#include "protocol/documentlist.h"
#include "tests/ui/dialogtestsupport.h"
#include "tests/ui/uitestsupport.h"
#include "ui/widgets/documentsview.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Ids are made from the position, d0, d1, d2 and so on, which is why selectById() can ask for "d2"
// and expect index 2. The first document gets another icon type than the rest.
QString documentsJson(const QStringList& names)
{
    QJsonArray docs;
    for (int i = 0; i < names.size(); ++i)
        docs.append(QJsonObject{{"docId", QStringLiteral("d%1").arg(i)},
                                {"docName", names[i]},
                                {"viewable", true},
                                {"icon", i == 0 ? "Text" : "Image"}});
    return QString::fromUtf8(QJsonDocument(docs).toJson());
}

// Numbering starts at 0, so the name of button i begins with "Doc" and i, as the test of the
// button order expects.
QStringList numberedNames(int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QStringLiteral("Doc%1.pdf").arg(i);
    return names;
}

// A list of documents with its side list; nothing is selected yet.
struct Fixture
{
    explicit Fixture(int count) : Fixture(numberedNames(count)) { }
    explicit Fixture(const QStringList& names) : documents(documentsJson(names))
    {
        // The view gets a pointer to the list, not a list of its own, so clicks in the view can be
        // checked on the documents member.
        view.setDocumentList(&documents);
        view.resize(220, 400);
    }
    // Relies on the buttons being found in document order. An index past the end gives a null
    // pointer, which the two click helpers would dereference, so they need a valid index.
    DocumentButton* button(int i) { return view.findChildren<DocumentButton*>().value(i); }
    void clickName(int i) { QTest::mouseClick(button(i)->getButton(), Qt::LeftButton); }
    void clickInfo(int i) { QTest::mouseClick(button(i)->getInfoButton(), Qt::LeftButton); }

    // Has to stay above the view: members are destroyed in reverse order, so the list outlives the
    // view that was given its address.
    DocumentList documents;
    DocumentsView view;
};

}

class DocumentsViewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void buttonPositions_data();
    void buttonPositions();
    void buttonsCarryIconsAndIdsInOrder();
    void nameClickSelectsAndMarks();
    void nameClickOnCurrentDoesNothing();
    void infoClicks();
    void selectByIndexIgnoresOutOfRange_data();
    void selectByIndexIgnoresOutOfRange();
    void selectById();
    void navigationAnswers();
    void collapseAnimatesMinimumWidth();
    void collapseIgnoredWhenUnchangedOrHidden();
    void longNamesAreElidedToTheirRoom();
};

void DocumentsViewTest::initTestCase()
{
    uitest::applyTheme(uitest::lightTheme);
}

// Covers the three shapes a list can take: one button is both ends at once and gets a value of its
// own, two have no middle, and with five all but the ends are "center".
void DocumentsViewTest::buttonPositions_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("positions");
    // clang-format off
    QTest::newRow("one") << 1 << QStringList{"single"};
    QTest::newRow("two") << 2 << QStringList{"first", "last"};
    QTest::newRow("five") << 5 << QStringList{"first", "center", "center", "center", "last"};
    // clang-format on
}

void DocumentsViewTest::buttonPositions()
{
    QFETCH(int, count);
    QFETCH(QStringList, positions);
    Fixture f(count);
    QStringList found;
    for (int i = 0; i < count; ++i)
        found << f.button(i)->property("docBtnPosition").toString();
    QCOMPARE(found, positions);
    // Loading a list must not select anything by itself.
    QCOMPARE(f.documents.getCurrentDocIndex(), -1);
}

void DocumentsViewTest::buttonsCarryIconsAndIdsInOrder()
{
    Fixture f(3);
    f.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.view));
    QCOMPARE(f.view.widget()->property("global_background").toBool(), true);
    QCOMPARE(f.view.minimumWidth(), 50);
    for (int i = 0; i < 3; ++i) {
        DocumentButton* b = f.button(i);
        QCOMPARE(b->property("styling").toString(), QString("documentLayout"));
        QCOMPARE(b->maximumWidth(), 200);
        QCOMPARE(b->getButton()->property("styling").toString(), QString("toolbutton"));
        QCOMPARE(b->getButton()->iconSize(), QSize(20, 20));
        QVERIFY(b->getButton()->isCheckable());
        // The button text has a leading space, checked on the next line, so it is trimmed before
        // the name is compared.
        QVERIFY(b->getButton()->text().trimmed().startsWith(QStringLiteral("Doc%1").arg(i)));
        QVERIFY(b->getButton()->text().startsWith(' '));
        QCOMPARE(b->getInfoButton()->property("styling").toString(), QString("docDetails"));
        QCOMPARE(b->getInfoButton()->iconSize(), QSize(16, 16));
        QVERIFY(!b->getInfoButton()->icon().isNull());
        QCOMPARE(b->getButton()->cursor().shape(), Qt::PointingHandCursor);
    }
    // Buttons follow the documents top to bottom.
    QVERIFY(f.button(0)->y() < f.button(1)->y());
    QVERIFY(f.button(1)->y() < f.button(2)->y());
}

void DocumentsViewTest::nameClickSelectsAndMarks()
{
    Fixture f(3);
    f.view.show();
    QSignalSpy changed(&f.documents, &DocumentList::currentDocIndexChanged);
    // QIcon has no comparison operator, so the icon is rendered to an image to tell the plain look
    // from the checked one.
    const QImage plainIcon = f.button(1)->getButton()->icon().pixmap(20, 20).toImage();

    f.clickName(1);
    QCOMPARE(f.documents.getCurrentDocIndex(), 1);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(f.button(1)->property("styling").toString(), QString("documentLayoutChecked"));
    QCOMPARE(f.button(1)->getButton()->property("styling").toString(), QString("toolbuttonChecked"));
    QVERIFY(f.button(1)->getButton()->icon().pixmap(20, 20).toImage() != plainIcon);
    QVERIFY(f.view.isDocumentChecked(1));

    f.clickName(2);
    QCOMPARE(f.documents.getCurrentDocIndex(), 2);
    QCOMPARE(f.button(1)->property("styling").toString(), QString("documentLayout"));
    // Losing the selection must bring back the very same icon, not only the plain style.
    QCOMPARE(f.button(1)->getButton()->icon().pixmap(20, 20).toImage(), plainIcon);
    QVERIFY(!f.view.isDocumentChecked(1));
    QVERIFY(f.view.isDocumentChecked(2));
    // One below and one past the valid indexes 0 to 2: the answer is false rather than a failure.
    QVERIFY(!f.view.isDocumentChecked(-1));
    QVERIFY(!f.view.isDocumentChecked(3));
}

void DocumentsViewTest::nameClickOnCurrentDoesNothing()
{
    Fixture f(2);
    f.view.show();
    f.clickName(0);
    QSignalSpy changed(&f.documents, &DocumentList::currentDocIndexChanged);
    QSignalSpy open(&f.view, &DocumentsView::openDocInfo);
    QSignalSpy second(&f.view, &DocumentsView::docInfoSecondClick);
    dialogtest::LogLines log;
    f.clickName(0);
    QCOMPARE(log.all(), QStringList());
    // Counts cannot be negative, so a sum of 0 proves that none of the three signals was sent.
    QCOMPARE(changed.count() + open.count() + second.count(), 0);
}

// The info button has two outcomes. On the current document it only sends docInfoSecondClick and
// leaves the selection alone; on another document it first has to make that one current and sends
// openDocInfo with true.
void DocumentsViewTest::infoClicks()
{
    Fixture f(3);
    f.view.show();
    f.clickName(0);
    QSignalSpy open(&f.view, &DocumentsView::openDocInfo);
    QSignalSpy second(&f.view, &DocumentsView::docInfoSecondClick);
    QSignalSpy changed(&f.documents, &DocumentList::currentDocIndexChanged);

    dialogtest::LogLines log;
    f.clickInfo(0);
    QCOMPARE(second.count(), 1);
    QCOMPARE(open.count(), 0);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(f.documents.getCurrentDocIndex(), 0);
    QCOMPARE(log.all(), QStringList{"Info button of document :: 0 :: was clicked"});

    f.clickInfo(2);
    QCOMPARE(open.count(), 1);
    QCOMPARE(open.first().first().toBool(), true);
    QCOMPARE(second.count(), 1);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(f.documents.getCurrentDocIndex(), 2);
    QCOMPARE(f.button(2)->property("styling").toString(), QString("documentLayoutChecked"));
    QCOMPARE(f.button(0)->property("styling").toString(), QString("documentLayout"));
}

// With three documents the valid indexes are 0 to 2, so -1 and 3 are the nearest values outside on
// either side.
void DocumentsViewTest::selectByIndexIgnoresOutOfRange_data()
{
    QTest::addColumn<int>("index");
    QTest::newRow("-1") << -1;
    QTest::newRow("count") << 3;
}

void DocumentsViewTest::selectByIndexIgnoresOutOfRange()
{
    QFETCH(int, index);
    Fixture f(3);
    QSignalSpy changed(&f.documents, &DocumentList::currentDocIndexChanged);
    dialogtest::LogLines log;
    f.view.selectDocumentId(index);
    // The request is logged even when the index is refused, so the log line alone does not mean
    // that a selection took place.
    QCOMPARE(log.all(), QStringList{QStringLiteral("Selecting document button: %1").arg(index)});
    QCOMPARE(changed.count(), 0);
    QCOMPARE(f.documents.getCurrentDocIndex(), -1);
}

void DocumentsViewTest::selectById()
{
    Fixture f(3);
    QString unknown = QStringLiteral("nope");
    f.view.selectDocumentId(unknown);
    // With nothing selected, an unknown id falls back to the first document. Further down, with
    // index 2 current, the same id changes nothing and sends no signal.
    QCOMPARE(f.documents.getCurrentDocIndex(), 0);

    QString second = QStringLiteral("d2");
    f.view.selectDocumentId(second);
    QCOMPARE(f.documents.getCurrentDocIndex(), 2);
    QCOMPARE(f.button(2)->property("styling").toString(), QString("documentLayoutChecked"));

    QSignalSpy changed(&f.documents, &DocumentList::currentDocIndexChanged);
    f.view.selectDocumentId(unknown);
    QCOMPARE(f.documents.getCurrentDocIndex(), 2);
    QCOMPARE(changed.count(), 0);

    // A view without any list must answer with a log line instead of reaching for a document.
    DocumentsView empty;
    dialogtest::LogLines log;
    empty.selectDocumentId(second);
    QCOMPARE(log.all(),
             (QStringList{"Selecting document button: d2", "Cannot select document if documents are empty!"}));
}

void DocumentsViewTest::navigationAnswers()
{
    Fixture f(3);
    // Still at index -1: the first document counts as next, and there is no previous one.
    QVERIFY(f.view.hasNextDocument());
    QVERIFY(!f.view.hasPreviousDocument());
    f.view.selectDocumentId(1);
    QVERIFY(f.view.hasNextDocument());
    QVERIFY(f.view.hasPreviousDocument());
    f.view.selectDocumentId(2);
    QVERIFY(!f.view.hasNextDocument());
    QVERIFY(f.view.hasPreviousDocument());
    // Selection by the program does not touch the name group, which follows the user's clicks only.
    QVERIFY(!f.view.isDocumentChecked(2));
}

void DocumentsViewTest::collapseAnimatesMinimumWidth()
{
    Fixture f(2);
    f.view.show();
    QSignalSpy animating(&f.view, &DocumentsView::animating);
    QSignalSpy finished(&f.view, &DocumentsView::animationFinished);

    // The list starts collapsed at a minimum width of 50, so this call is a real change and runs
    // the animation up to 200.
    f.view.setCollapsed(false);
    QVERIFY(finished.wait());
    QCOMPARE(f.view.minimumWidth(), 200);
    // More than one step shows that the width moved gradually instead of jumping to its end value.
    QVERIFY(animating.count() > 1);

    // Both spies start again from zero, so the way back to 50 is counted on its own.
    finished.clear();
    animating.clear();
    f.view.setCollapsed(true);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(f.view.minimumWidth(), 50);
    QVERIFY(animating.count() > 1);
}

void DocumentsViewTest::collapseIgnoredWhenUnchangedOrHidden()
{
    Fixture f(2);
    f.view.show();
    // The pointer is null when the view has no animation object; the comparison below takes that
    // as stopped.
    auto* animation = f.view.findChild<QPropertyAnimation*>();
    QSignalSpy animating(&f.view, &DocumentsView::animating);
    // Two refusals in a row: the list is collapsed already, and then the expanding request comes
    // while the view is hidden.
    f.view.setCollapsed(true);
    f.view.hide();
    f.view.setCollapsed(false);
    QCOMPARE(animation ? animation->state() : QAbstractAnimation::Stopped, QAbstractAnimation::Stopped);
    // Gives a wrongly started animation the chance to run a step and be counted before the checks.
    QCoreApplication::processEvents();
    QCOMPARE(animating.count(), 0);
    QCOMPARE(f.view.minimumWidth(), 50);
    // The refused request left the state collapsed: expanding once shown again animates.
    f.view.show();
    QSignalSpy finished(&f.view, &DocumentsView::animationFinished);
    f.view.setCollapsed(false);
    QVERIFY(finished.wait());
    QCOMPARE(f.view.minimumWidth(), 200);
}

void DocumentsViewTest::longNamesAreElidedToTheirRoom()
{
    const QString longName = QStringLiteral("A very long document name that cannot fit into the side list.pdf");
    Fixture f(QStringList{longName, "Short.pdf"});
    f.view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.view));
    QPushButton* name = f.button(0)->getButton();
    // Accepts the ellipsis as one character or as three dots, then measures the text against the
    // button's width less 32 pixels, of which 20 are the icon's width. A button 170 wide leaves
    // 138 for the text.
    const auto elidedToItsButton = [&](QPushButton* button) {
        const QString shown = button->text();
        return (shown.endsWith(QChar(0x2026)) || shown.endsWith(QStringLiteral("...")))
               && QFontMetrics(button->font()).horizontalAdvance(shown) <= button->width() - 12 - 20;
    };
    // The name button gets what the info button leaves of the 200 pixels a document button may
    // take: with an info button 24 wide, 176.
    const int width = 200 - f.button(0)->getInfoButton()->width();
    QCOMPARE(name->width(), width);
    QCOMPARE(name->maximumWidth(), width);
    QVERIFY2(elidedToItsButton(name), qPrintable(name->text()));
    const QString shown = name->text();
    QVERIFY(f.button(1)->getButton()->text().endsWith(QStringLiteral("Short.pdf")));

    // Shown again at the same width, the name stays as it is.
    f.view.hide();
    f.view.show();
    QCOMPARE(name->text(), shown);

    // A narrower list (its width animation, a small window) narrows the buttons: the names are cut
    // with the ellipsis to the room left, never by the list's edge, and widening gives them back.
    f.view.setMinimumWidth(0);
    f.view.resize(130, 400);
    QTRY_VERIFY(name->width() < width);
    // right() is the last column inside the rectangle, so in a viewport 130 wide it may be 129 at
    // most.
    QVERIFY(f.button(0)->geometry().right() < f.view.viewport()->width());
    QVERIFY2(elidedToItsButton(name), qPrintable(name->text()));
    QVERIFY(name->text().size() < shown.size());
    QPushButton* shortName = f.button(1)->getButton();
    QVERIFY2(elidedToItsButton(shortName), qPrintable(shortName->text()));
    f.view.resize(220, 400);
    // The exact earlier text can return only if each shortening starts from the full name; cutting
    // the text already shown would lose characters for good.
    QTRY_COMPARE(name->text(), shown);
    QVERIFY(shortName->text().endsWith(QStringLiteral("Short.pdf")));
}

QTEST_MAIN(DocumentsViewTest)
#include "tst_documentsview.moc"
