/*
 * Checks the key/value panel DocumentDetailView: order and spacing of its rows, text areas as high
 * as their text, text taken literally, and rows destroyed by clear() or along with the panel. Each
 * test builds its own view, fills it with addRow() and reads it back through rows() and area(),
 * which search the widget tree. Tests that measure positions or heights show the view and wait for
 * its exposure first, because the layout has to run before geometry means anything.
 */
#include "tests/ui/uitestsupport.h"
#include "ui/widgets/documentdetailview.h"

#include <QPointer>
#include <QScrollBar>
#include <QTextEdit>
#include <QtTest>

namespace {

// Sorts by y so that an index means the place on screen, not the order of creation. Rows not yet
// laid out may share a y, and std::sort promises no order among equals.
QList<KeyValuePairWidget*> rows(DocumentDetailView& view)
{
    QList<KeyValuePairWidget*> found = view.widget()->findChildren<KeyValuePairWidget*>();
    std::sort(found.begin(), found.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    return found;
}

// Index 0 is the key's area and 1 the value's; beyond that value() gives a null pointer.
QTextEdit* area(KeyValuePairWidget* row, int i)
{
    return row->findChildren<QTextEdit*>().value(i);
}

}

class DocumentDetailViewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rowsInOrderTwelveApart();
    void areasFitTheirText();
    void valuesArePlainText();
    void clearRemovesRows();
    void deletingThePanelDeletesRows();
};

void DocumentDetailViewTest::initTestCase()
{
    uitest::applyTheme(uitest::lightTheme);
}

void DocumentDetailViewTest::rowsInOrderTwelveApart()
{
    DocumentDetailView view;
    view.resize(300, 500);
    QCOMPARE(view.minimumWidth(), 280);
    QCOMPARE(view.widget()->property("global_background").toBool(), true);
    view.addRow("Id", "d1");
    view.addRow("Name", "Contract.pdf");
    view.addRow("Pages", "3");
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QList<KeyValuePairWidget*> found = rows(view);
    QCOMPARE(found.size(), 3);
    QStringList keys;
    for (KeyValuePairWidget* row : found)
        keys << area(row, 0)->toPlainText();
    QCOMPARE(keys, (QStringList{"Id", "Name", "Pages"}));
    // Gap from the lower edge of one row to the top of the next: a first row 40 high at y 0 puts
    // the second at 52.
    QCOMPARE(found[1]->y() - (found[0]->y() + found[0]->height()), 12);
    QCOMPARE(found[2]->y() - (found[1]->y() + found[1]->height()), 12);
    QCOMPARE(found[0]->y(), 0);
    QCOMPARE(area(found[0], 0)->property("cascade").toString(), QString("2"));
    QCOMPARE(area(found[0], 1)->property("cascade").toString(), QString("3"));
    QVERIFY(area(found[0], 0)->isReadOnly());
    QVERIFY(area(found[0], 1)->isReadOnly());
}

void DocumentDetailViewTest::areasFitTheirText()
{
    DocumentDetailView view;
    view.resize(300, 500);
    view.addRow("Key", "one line");
    view.addRow("Key", "line 1\nline 2\nline 3\nline 4");
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QList<KeyValuePairWidget*> found = rows(view);
    QTextEdit* single = area(found[0], 1);
    QTextEdit* several = area(found[1], 1);
    // The cast drops the fraction of the layout height, so the area may be just under a pixel
    // short of its text; the last check allows for that.
    QCOMPARE(several->height(), int(several->document()->size().height()));
    QCOMPARE(single->height(), int(single->document()->size().height()));
    // Three more lines than the single one.
    QVERIFY(several->height() - single->height() >= 3 * QFontMetrics(several->font()).height() - 1);
    QVERIFY(!several->verticalScrollBar()->isVisible());
    QVERIFY(!several->verticalScrollBar()->isEnabled());
    QCOMPARE(several->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(several->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // The whole text is laid out inside the area: its last line is not cut off.
    QVERIFY(several->document()->size().height() <= several->height() + 1);
}

void DocumentDetailViewTest::valuesArePlainText()
{
    DocumentDetailView view;
    view.addRow("<b>Key</b>", "<img src=x><a href='http://x'>link</a>");
    const QList<KeyValuePairWidget*> found = view.widget()->findChildren<KeyValuePairWidget*>();
    QCOMPARE(area(found[0], 0)->toPlainText(), QString("<b>Key</b>"));
    QCOMPARE(area(found[0], 1)->toPlainText(), QString("<img src=x><a href='http://x'>link</a>"));
}

void DocumentDetailViewTest::clearRemovesRows()
{
    DocumentDetailView view;
    // Clearing a view that never had rows must do no harm.
    view.clear();
    QCOMPARE(rows(view).size(), 0);
    view.addRow("a", "1");
    view.addRow("b", "2");
    QPointer<KeyValuePairWidget> first = rows(view).value(0);
    view.clear();
    // Checked without returning to the event loop, so clear() has to delete at once; deleteLater()
    // would fail here.
    QVERIFY(first.isNull());
    QCOMPARE(rows(view).size(), 0);
    QCOMPARE(view.widget()->layout()->count(), 0);
    view.addRow("c", "3");
    QCOMPARE(rows(view).size(), 1);
}

void DocumentDetailViewTest::deletingThePanelDeletesRows()
{
    auto* view = new DocumentDetailView;
    view->addRow("a", "1");
    QPointer<KeyValuePairWidget> row = rows(*view).value(0);
    // Without this, a row never found would pass the last check too.
    QVERIFY(row);
    delete view;
    QVERIFY(row.isNull());
}

QTEST_MAIN(DocumentDetailViewTest)
#include "tst_documentdetailview.moc"
