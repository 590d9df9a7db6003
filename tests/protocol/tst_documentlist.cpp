/*
 * Checks how DocumentList turns JSON text into DocItem objects and keeps two separate marks on
 * them, a current index and a signing document. The tests build fresh lists, usually from
 * threeDocs, and read them back through the getters, so they share no list. The current index
 * counts from 0 with -1 for none, while the signing number counts from 1 with 0 for none. Text
 * that is not a JSON array gives an empty list, but a bad document inside an array throws.
 */
#include "core/appexception.h"
#include "protocol/documentlist.h"
#include "tests/protocol/failuremessage.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Several tests rely on these details: b alone asks for a visible signature, c alone is not
// viewable and names an icon, and the ids run in alphabetical order to match their positions.
const QString threeDocs = QStringLiteral(R"([
    {"docId": "a", "docName": "A.pdf", "viewable": true},
    {"docId": "b", "docName": "B.pdf", "viewable": true, "visibleSignature": true},
    {"docId": "c", "docName": "C.xml", "viewable": false, "icon": "Text"}
])");

QStringList idsOf(const QList<DocItem*>& docs)
{
    QStringList ids;
    for (const DocItem* doc : docs)
        ids << doc->getDocId();
    return ids;
}

}

class DocumentListTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void textsGivingEmptyList_data();
    void textsGivingEmptyList();
    void failingDocument_data();
    void failingDocument();
    void buildsInHostOrder();
    void currentIndexSignal();
    void signingDocument();
    void signingDocumentThroughConstPointer();
    void duplicateIds();
    void nextUnsignedInOrder();
    void visualSignaturesDone();
    void assignment();
};

void DocumentListTest::textsGivingEmptyList_data()
{
    // clang-format off
    QTest::addColumn<QString>("json");
    QTest::newRow("empty array") << "[]";
    QTest::newRow("not JSON") << "docId=a";
    QTest::newRow("object") << R"({"docId": "a", "docName": "A", "viewable": true})";
    QTest::newRow("empty text") << "";
    // One whole document comes before the cut, yet nothing of it is kept: the text parses as a
    // whole or not at all.
    QTest::newRow("array cut off") << R"([{"docId": "a", "docName": "A", "viewable": true})";
    // clang-format on
}

void DocumentListTest::textsGivingEmptyList()
{
    QFETCH(QString, json);
    DocumentList list(json);
    QVERIFY(list.getDocs().isEmpty());
    QCOMPARE(list.getCurrentDocIndex(), -1);
    QVERIFY(!list.getCurrentDoc());
    QVERIFY(!list.getNextUnsignedDoc());
    QVERIFY(!list.hasVisibleSignature());
    QVERIFY(list.allVisualSignaturesDone());
    QCOMPARE(list.getSigningDocNumber(), 0);
}

void DocumentListTest::failingDocument_data()
{
    // clang-format off
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("message");
    QTest::newRow("number as document") << "[1]" << "JSON node docId is missing or has invalid value";
    // The first document is valid, but the second makes the whole constructor throw, so no partly
    // filled list comes out. A number does not pass for a boolean in viewable.
    QTest::newRow("second document bad")
        << R"([{"docId": "a", "docName": "A", "viewable": true}, {"docId": "b", "docName": "B", "viewable": 1}])"
        << "JSON node viewable is missing or has invalid value";
    QTest::newRow("bad icon") << R"([{"docId": "a", "docName": "A", "viewable": true, "icon": "PDF"}])"
                              << "JSON node icon has invalid value";
    // clang-format on
}

void DocumentListTest::failingDocument()
{
    QFETCH(QString, json);
    QFETCH(QString, message);
    QCOMPARE(failureOf([&] { DocumentList list(json); }), message);
}

void DocumentListTest::buildsInHostOrder()
{
    DocumentList list(threeDocs);
    const QList<DocItem*> docs = list.getDocs();
    QCOMPARE(idsOf(docs), (QStringList{"a", "b", "c"}));
    QVERIFY(docs[2]->isInfoLoaded());
    QVERIFY(docs[2]->getIconPath().endsWith(QLatin1String("/docTypeText")));
    QVERIFY(list.hasVisibleSignature());
    QCOMPARE(list.getDocs(), docs);

    DocItem single;
    single.setDocId(QStringLiteral("g1"));
    DocumentList one(single);
    QCOMPARE(idsOf(one.getDocs()), QStringList{"g1"});
    QVERIFY(one.getDocs().first() != &single);
    QVERIFY(!one.hasVisibleSignature());
    QCOMPARE(one.getCurrentDocIndex(), -1);
}

void DocumentListTest::currentIndexSignal()
{
    DocumentList list(threeDocs);
    QSignalSpy spy(&list, &DocumentList::currentDocIndexChanged);
    // Three documents allow 0 to 2, so 3 is the first value past the end. On a fresh list -1 is
    // also the value already held.
    for (int ignored : {-1, 3, 100})
        list.setCurrentDocIndex(ignored);
    QCOMPARE(spy.count(), 0);
    QCOMPARE(list.getCurrentDocIndex(), -1);

    list.setCurrentDocIndex(2);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.takeFirst().at(0).toInt(), 2);
    QCOMPARE(list.getCurrentDoc()->getDocId(), QStringLiteral("c"));

    // Setting the index the list already has must stay silent. The count is 0 again because
    // takeFirst above removed the earlier signal.
    list.setCurrentDocIndex(2);
    QCOMPARE(spy.count(), 0);
    list.setCurrentDocIndex(0);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.takeFirst().at(0).toInt(), 0);
    QCOMPARE(list.getCurrentDoc(), list.getDocs().first());
}

void DocumentListTest::signingDocument()
{
    DocumentList list(threeDocs);
    DocItem* second = list.getDocs()[1];
    list.setSigningDoc(second);
    QCOMPARE(list.getSigningDoc(), second);
    QCOMPARE(list.getSigningDocNumber(), 2);

    list.setSigningDoc(nullptr);
    QVERIFY(!list.getSigningDoc());
    QCOMPARE(list.getSigningDocNumber(), 0);

    // A document of another list with an id this one lacks: refused, yet kept, with no position.
    DocumentList other(QStringLiteral(R"([{"docId": "z", "docName": "Z", "viewable": true}])"));
    DocItem* foreign = other.getDocs().first();
    QString general;
    try {
        list.setSigningDoc(foreign);
    } catch (const AppException& e) {
        QCOMPARE(e.getMessage(), QStringLiteral("Unable to set signing document"));
        general = e.getGeneralMessage();
    }
    QCOMPARE(general, AppException::defaultGeneralMessage());
    QCOMPARE(list.getSigningDoc(), foreign);
    QCOMPARE(list.getSigningDocNumber(), 0);
}

// The setter promises not to change the document it is given; the list still hands it back changeable.
void DocumentListTest::signingDocumentThroughConstPointer()
{
    // Pins the exact signature at compile time: a DocItem* parameter or another return type would
    // stop the build here.
    static_assert(std::is_same_v<decltype(&DocumentList::setSigningDoc), void (DocumentList::*)(const DocItem*)>);
    DocumentList list(threeDocs);
    const DocItem* third = list.getDocs()[2];
    list.setSigningDoc(third);
    QCOMPARE(list.getSigningDocNumber(), 3);
    // The write goes through the signing pointer and shows up in the list, so both refer to one
    // object.
    list.getSigningDoc()->setSignedDocumentId(QStringLiteral("signed-c"));
    QVERIFY(list.getDocs()[2]->isSigned());
}

void DocumentListTest::duplicateIds()
{
    DocumentList list(QStringLiteral(R"([{"docId": "same", "docName": "first", "viewable": true},
                                         {"docId": "same", "docName": "second", "viewable": true}])"));
    const QList<DocItem*> docs = list.getDocs();
    QCOMPARE(docs.size(), 2);
    QCOMPARE(docs[1]->getDocName(), QStringLiteral("second"));
    list.setSigningDoc(docs[1]);
    QCOMPARE(list.getSigningDoc(), docs[1]);
    // The pointer kept is the second document, but the number comes from the first document with
    // the same id, hence 1 and not 2. Callers that need the exact document must compare pointers.
    QCOMPARE(list.getSigningDocNumber(), 1);
}

void DocumentListTest::nextUnsignedInOrder()
{
    DocumentList list(threeDocs);
    const QList<DocItem*> docs = list.getDocs();
    docs[1]->setSignedDocumentId(QStringLiteral("sb"));
    // b was signed first, but the search starts at the front and stops at a, which is still
    // unsigned. Once a and b are signed it reaches c.
    QCOMPARE(list.getNextUnsignedDoc(), docs[0]);
    docs[0]->setSignedDocumentId(QStringLiteral("sa"));
    QCOMPARE(list.getNextUnsignedDoc(), docs[2]);
    docs[2]->setSignedDocumentId(QStringLiteral("sc"));
    QVERIFY(!list.getNextUnsignedDoc());
    docs[0]->setSignedDocumentId(QLatin1String(""));
    QCOMPARE(list.getNextUnsignedDoc(), docs[0]);
}

void DocumentListTest::visualSignaturesDone()
{
    DocumentList list(threeDocs);
    QVERIFY(!list.allVisualSignaturesDone());
    VisualSignature* required = list.getDocs()[1]->getVisualSignature();
    // Only b needs a signature, so its state decides the result. Drawn is not enough; it counts
    // once approved.
    required->setState(VisualSignatureState::drawn);
    QVERIFY(!list.allVisualSignaturesDone());
    required->setState(VisualSignatureState::approved);
    QVERIFY(list.allVisualSignaturesDone());
    QVERIFY(list.hasVisibleSignature());
}

void DocumentListTest::assignment()
{
    DocumentList built(threeDocs);
    built.setCurrentDocIndex(1);
    built.setSigningDoc(built.getDocs()[2]);

    DocumentList window;
    QSignalSpy spy(&window, &DocumentList::currentDocIndexChanged);
    // Assignment carries over the documents and the current index without emitting the signal, so
    // a listener has to refresh by other means. The signing document is not carried over: window
    // has none, although built has c.
    window = built;
    QCOMPARE(spy.count(), 0);
    QCOMPARE(window.getCurrentDocIndex(), 1);
    QCOMPARE(idsOf(window.getDocs()), (QStringList{"a", "b", "c"}));
    QVERIFY(!window.getSigningDoc());
    QCOMPARE(window.getSigningDocNumber(), 0);

    // The copies are the window's own: changing one leaves the built list alone.
    window.getCurrentDoc()->setSignedDocumentId(QStringLiteral("s"));
    QVERIFY(window.getCurrentDoc() != built.getCurrentDoc());
    QVERIFY(!built.getCurrentDoc()->isSigned());

    DocItem* signing = built.getSigningDoc();
    DocumentList& self = built;
    // Self-assignment must change nothing. The ordinary path would drop the signing document and
    // make new copies, so the unchanged pointer and number 3 show that it was not taken.
    built = self;
    QCOMPARE(built.getSigningDoc(), signing);
    QCOMPARE(built.getSigningDocNumber(), 3);
    QCOMPARE(built.getDocs()[2], signing);
    QCOMPARE(built.getCurrentDocIndex(), 1);
}

QTEST_MAIN(DocumentListTest)
#include "tst_documentlist.moc"
