/*
 * Checks DocItem: how it is filled from JSON, which setters take a value once, how the icon path
 * follows the theme and what a copy carries along. JSON text goes through object() into
 * deserialize(), and failureOf() turns a thrown exception into its message, or into empty text
 * when nothing is thrown. The test functions build their own documents, so they share no document
 * state; the theme path in UiTheme does outlive a test and is put back by iconPath().
 */
#include "core/appexception.h"
#include "protocol/docitem.h"
#include "protocol/uitheme.h"
#include "tests/protocol/failuremessage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <functional>

using Change = std::function<void(DocItem&)>;
using Field = std::function<QString(const DocItem&)>;
// Qt Test stores column values as QVariant, so both function types are declared as metatypes
// before setOnce_data() uses them. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(Field)

namespace {

// Text expected for a required key that is absent, empty or of the wrong type; these cases aren't
// told apart. The label and text of an additional property count as required too.
QString missing(const char* key)
{
    return QStringLiteral("JSON node %1 is missing or has invalid value").arg(QLatin1String(key));
}

// Text expected for an optional key that is present with an unusable value; its absence is no
// fault.
QString invalid(const char* key)
{
    return QStringLiteral("JSON node %1 has invalid value").arg(QLatin1String(key));
}

// Text that doesn't parse gives an empty object rather than an error, so a typing mistake in a
// test's JSON would show up as a missing docId.
QJsonObject object(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

// The smallest object a document can be read from, with more keys spliced in.
QByteArray minimal(const QByteArray& more = QByteArray())
{
    // The comma comes with the extra keys alone, since JSON allows none before the closing brace.
    // With "icon": "Form" the text ends in "viewable": true, "icon": "Form"}.
    return R"({"docId": "d1", "docName": "Contract.pdf", "viewable": true)" + (more.isEmpty() ? "" : ", " + more) + "}";
}

const ProvingData complete{QStringLiteral("d1"), QStringLiteral("2.16.840.1.101.3.4.2.1"), QStringLiteral("aGFzaA==")};

}

class DocItemTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readFaults_data();
    void readFaults();
    void minimalObject();
    void everyKey();
    void notViewable();
    void failureKeepsKeysBefore();
    void iconPath_data();
    void iconPath();
    void setOnce_data();
    void setOnce();
    void mainProvingDataWhileIncomplete();
    void signedTest();
    void copyCarriesEverything();
};

void DocItemTest::readFaults_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("message");

    // An empty expected message in this table means that reading succeeds. When all keys are
    // missing, docId is the one reported.
    QTest::newRow("empty object") << QByteArray("{}") << missing("docId");
    QTest::newRow("empty docId") << QByteArray(R"({"docId": "", "docName": "n", "viewable": true})")
                                 << missing("docId");
    QTest::newRow("numeric docId") << QByteArray(R"({"docId": 7, "docName": "n", "viewable": true})")
                                   << missing("docId");
    QTest::newRow("no docName") << QByteArray(R"({"docId": "d", "viewable": true})") << missing("docName");
    QTest::newRow("null docName") << QByteArray(R"({"docId": "d", "docName": null, "viewable": true})")
                                  << missing("docName");
    QTest::newRow("no viewable") << QByteArray(R"({"docId": "d", "docName": "n"})") << missing("viewable");
    QTest::newRow("viewable as text") << QByteArray(R"({"docId": "d", "docName": "n", "viewable": "true"})")
                                      << missing("viewable");
    QTest::newRow("numeric visibleSignature") << minimal(R"("visibleSignature": 1)") << invalid("visibleSignature");
    // Null isn't treated alike everywhere: for icon and additionalProperties it counts as absent,
    // but here it is an invalid value.
    QTest::newRow("null visibleSignature") << minimal(R"("visibleSignature": null)") << invalid("visibleSignature");
    QTest::newRow("null icon") << minimal(R"("icon": null)") << QString();
    QTest::newRow("icon in lower case") << minimal(R"("icon": "text")") << invalid("icon");
    QTest::newRow("numeric icon") << minimal(R"("icon": 0)") << invalid("icon");
    QTest::newRow("empty icon") << minimal(R"("icon": "")") << invalid("icon");
    QTest::newRow("null additionalProperties") << minimal(R"("additionalProperties": null)") << QString();
    QTest::newRow("empty additionalProperties") << minimal(R"("additionalProperties": [])") << QString();
    // A wrong type for the whole list is reported under the list's key, while a fault inside an
    // entry is reported under label or text.
    QTest::newRow("object as additionalProperties")
        << minimal(R"("additionalProperties": {"label": "a", "text": "b"})") << invalid("additionalProperties");
    QTest::newRow("property with empty text")
        << minimal(R"("additionalProperties": [{"label": "a", "text": ""}])") << missing("text");
    QTest::newRow("property without label")
        << minimal(R"("additionalProperties": [{"text": "b"}])") << missing("label");
    QTest::newRow("number as property") << minimal(R"("additionalProperties": [5])") << missing("label");
    QTest::newRow("second property bad") << minimal(
        R"("additionalProperties": [{"label": "a", "text": "b"}, {"label": "c", "text": 1}])")
                                         << missing("text");
    QTest::newRow("unknown keys ignored") << minimal(R"("extra": {"docId": 5})") << QString();
}

void DocItemTest::readFaults()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, message);
    DocItem doc;
    QCOMPARE(failureOf([&] { doc.deserialize(object(json)); }), message);
}

void DocItemTest::minimalObject()
{
    DocItem doc;
    doc.deserialize(object(minimal()));
    QCOMPARE(doc.getDocId(), QStringLiteral("d1"));
    QCOMPARE(doc.getDocName(), QStringLiteral("Contract.pdf"));
    QVERIFY(doc.isViewable());
    QVERIFY(!doc.hasVisibleSignature());
    QCOMPARE(doc.getVisualSignature()->getState(), VisualSignatureState::notRequired);
    QVERIFY(doc.getAdditionalProperties().isEmpty());
    // A count of -1 means that the pages aren't known yet, and the info counts as not loaded. A
    // known count of 0 is different; see notViewable().
    QCOMPARE(doc.getTotalPages(), -1);
    QVERIFY(!doc.isInfoLoaded());
    QCOMPARE(doc.getCurrentPage(), 1);
    QVERIFY(doc.getContentType().isNull());
    QVERIFY(doc.getIconPath().endsWith(QLatin1String("/docTypeUnknown")));
}

void DocItemTest::everyKey()
{
    // Qt Test fails the function if this message doesn't arrive, so the line also checks the state
    // change. It has to come before deserialize().
    QTest::ignoreMessage(QtDebugMsg, "VS - Changing state from notRequired to required");
    DocItem doc;
    // The spaces around the id must survive reading, as must the non-ASCII letters of the name.
    doc.deserialize(object(R"({"docId": " id ", "docName": "Příloha 1", "viewable": true, "visibleSignature": true,
        "icon": "Form", "additionalProperties": [{"label": "Owner", "text": "A. B."}, {"label": "Size", "text": "2"}]})"));
    QCOMPARE(doc.getDocId(), QStringLiteral(" id "));
    QCOMPARE(doc.getDocName(), QStringLiteral("Příloha 1"));
    QVERIFY(doc.hasVisibleSignature());
    QCOMPARE(doc.getVisualSignature()->getState(), VisualSignatureState::required);
    QVERIFY(doc.getIconPath().endsWith(QLatin1String("/docTypeForm")));
    const QList<AdditionalProperty> rows = doc.getAdditionalProperties();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].label, QStringLiteral("Owner"));
    QCOMPARE(rows[0].text, QStringLiteral("A. B."));
    QCOMPARE(rows[1].label, QStringLiteral("Size"));
    QCOMPARE(rows[1].text, QStringLiteral("2"));

    DocItem notVisible;
    notVisible.deserialize(object(minimal(R"("visibleSignature": false)")));
    QVERIFY(!notVisible.hasVisibleSignature());
    QCOMPARE(notVisible.getVisualSignature()->getState(), VisualSignatureState::notRequired);
}

void DocItemTest::notViewable()
{
    DocItem doc;
    doc.deserialize(object(R"({"docId": "d", "docName": "n", "viewable": false})"));
    QVERIFY(!doc.isViewable());
    QVERIFY(doc.isInfoLoaded());
    QCOMPARE(doc.getTotalPages(), 0);
    // Reading viewable as false has already set the page count to 0, which uses up the one
    // assignment that setTotalPages() allows.
    QCOMPARE(failureOf([&] { doc.setTotalPages(3); }), QStringLiteral("DocItem.TotalPages has already been set"));
    QCOMPARE(doc.getTotalPages(), 0);
}

void DocItemTest::failureKeepsKeysBefore()
{
    DocItem doc;
    // The number 3 in the list makes reading fail at the last key. Nothing is rolled back: the
    // values read before it stay, including the first entry of the list, hence the size of 1
    // below.
    QVERIFY(!failureOf([&] {
                 doc.deserialize(object(R"({"docId": "d", "docName": "n", "viewable": false, "visibleSignature": true,
                                           "icon": "Image", "additionalProperties": [{"label": "a", "text": "b"}, 3]})"));
             }).isEmpty());
    QCOMPARE(doc.getDocId(), QStringLiteral("d"));
    QVERIFY(doc.isInfoLoaded());
    QCOMPARE(doc.getVisualSignature()->getState(), VisualSignatureState::required);
    QVERIFY(doc.getIconPath().endsWith(QLatin1String("/docTypeImage")));
    QCOMPARE(doc.getAdditionalProperties().size(), 1);
}

void DocItemTest::iconPath_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("icon");
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("path");
    const QString light = QStringLiteral(":/Themes/LightTheme");
    const QString dark = QStringLiteral(":/Themes/DarkTheme");
    QTest::newRow("Text") << QByteArray(R"("icon": "Text")") << light << ":/Themes/LightTheme/docTypeText";
    QTest::newRow("Form") << QByteArray(R"("icon": "Form")") << dark << ":/Themes/DarkTheme/docTypeForm";
    QTest::newRow("Image") << QByteArray(R"("icon": "Image")") << light << ":/Themes/LightTheme/docTypeImage";
    QTest::newRow("Container") << QByteArray(R"("icon": "Container")") << dark
                               << ":/Themes/DarkTheme/docTypeContainer";
    QTest::newRow("Other") << QByteArray(R"("icon": "Other")") << light << ":/Themes/LightTheme/docTypeUnknown";
    QTest::newRow("absent") << QByteArray() << dark << ":/Themes/DarkTheme/docTypeUnknown";
    // clang-format on
}

void DocItemTest::iconPath()
{
    QFETCH(QByteArray, icon);
    QFETCH(QString, theme);
    QFETCH(QString, path);
    // The theme path is shared by the whole process, so the row sets its own before reading, and
    // the function ends by restoring the light theme for later tests.
    UiTheme::setPath(theme);
    DocItem doc;
    doc.deserialize(object(minimal(icon)));
    QCOMPARE(doc.getIconPath(), path);
    // The path names an image of the resource bundle.
    QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    UiTheme::setPath(QStringLiteral(":/Themes/LightTheme"));
}

// A setter counts as used after its first call, whatever the value: the first row repeats the same
// id, the second starts with an empty one, and both second calls are refused. The field column
// reads the value back as text, so one test function serves all these setters.
void DocItemTest::setOnce_data()
{
    QTest::addColumn<Change>("first");
    QTest::addColumn<Change>("second");
    QTest::addColumn<Field>("field");
    QTest::addColumn<QString>("message");
    QTest::newRow("DocId, same value") << Change([](DocItem& d) { d.setDocId(QStringLiteral("a")); })
                                       << Change([](DocItem& d) { d.setDocId(QStringLiteral("a")); })
                                       << Field([](const DocItem& d) { return d.getDocId(); })
                                       << QStringLiteral("DocItem.DocId has already been set");
    QTest::newRow("DocId, empty first") << Change([](DocItem& d) { d.setDocId(QLatin1String("")); })
                                        << Change([](DocItem& d) { d.setDocId(QStringLiteral("b")); })
                                        << Field([](const DocItem& d) { return d.getDocId(); })
                                        << QStringLiteral("DocItem.DocId has already been set");
    QTest::newRow("ContentType") << Change([](DocItem& d) { d.setContentType(QStringLiteral("application/pdf")); })
                                 << Change([](DocItem& d) { d.setContentType(QStringLiteral("text/plain")); })
                                 << Field([](const DocItem& d) { return d.getContentType(); })
                                 << QStringLiteral("DocItem.ContentType has already been set");
    QTest::newRow("TotalPages") << Change([](DocItem& d) { d.setTotalPages(5); })
                                << Change([](DocItem& d) { d.setTotalPages(6); })
                                << Field([](const DocItem& d) { return QString::number(d.getTotalPages()); })
                                << QStringLiteral("DocItem.TotalPages has already been set");
}

void DocItemTest::setOnce()
{
    QFETCH(Change, first);
    QFETCH(Change, second);
    QFETCH(Field, field);
    QFETCH(QString, message);
    DocItem doc;
    first(doc);
    const QString value = field(doc);
    // Stays null if the second call throws nothing; the comparison after the handler then fails,
    // provided the default message isn't empty.
    QString general;
    try {
        second(doc);
    } catch (const AppException& e) {
        QCOMPARE(e.getMessage(), message);
        general = e.getGeneralMessage();
    }
    QCOMPARE(general, AppException::defaultGeneralMessage());
    QCOMPARE(field(doc), value);
}

void DocItemTest::mainProvingDataWhileIncomplete()
{
    DocItem doc;
    // Data with an empty field can still be replaced: the first value lacks its second field and
    // the next one its third, so both give way to the following call. Once complete is stored, a
    // further call throws.
    doc.setMainProvingData(ProvingData{QStringLiteral("d1"), QString(), QStringLiteral("h")});
    doc.setMainProvingData(ProvingData{QStringLiteral("d2"), QStringLiteral("o"), QString()});
    QCOMPARE(doc.getMainProvingData()->docId, QStringLiteral("d2"));
    doc.setMainProvingData(complete);
    QCOMPARE(failureOf([&] {
                 doc.setMainProvingData(ProvingData{QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")});
             }),
             QStringLiteral("DocItem.MainProvingData has already been set"));
    QCOMPARE(*doc.getMainProvingData(), complete);
    // Through the pointer the managers may empty it again, which reopens it.
    doc.getMainProvingData()->hashValue.clear();
    // An exception here would escape and fail the test, so a normal return is the check.
    doc.setMainProvingData(complete);
}

void DocItemTest::signedTest()
{
    DocItem doc;
    QVERIFY(!doc.isSigned());
    // Being signed depends on a non-empty id, not on the setter having been called. The id may
    // also be replaced later, unlike docId.
    doc.setSignedDocumentId(QLatin1String(""));
    QVERIFY(!doc.isSigned());
    doc.setSignedDocumentId(QStringLiteral("s1"));
    QVERIFY(doc.isSigned());
    doc.setSignedDocumentId(QStringLiteral("s2"));
    QCOMPARE(doc.getSignedDocumentId(), QStringLiteral("s2"));
}

void DocItemTest::copyCarriesEverything()
{
    DocItem doc;
    doc.deserialize(object(minimal(R"("visibleSignature": true, "icon": "Container")")));
    doc.setContentType(QStringLiteral("application/pdf"));
    doc.setTotalPages(3);
    doc.setCurrentPage(2);
    doc.setMainProvingData(complete);
    doc.getProvingDataHash()->insert(QStringLiteral("d9"), complete);
    doc.getVisualSignature()->setState(VisualSignatureState::readyToBeDrawn);

    // The original is changed after this point. If the copy shared its data, it would show an
    // empty hash instead of the d9 entry, or page 1 instead of 2.
    DocItem copy = doc;
    doc.getProvingDataHash()->clear();
    doc.setCurrentPage(1);
    QCOMPARE(copy.getContentType(), QStringLiteral("application/pdf"));
    QCOMPARE(copy.getTotalPages(), 3);
    QCOMPARE(copy.getCurrentPage(), 2);
    QCOMPARE(*copy.getMainProvingData(), complete);
    QCOMPARE(copy.getProvingDataHash()->value(QStringLiteral("d9")), complete);
    QCOMPARE(copy.getVisualSignature()->getState(), VisualSignatureState::readyToBeDrawn);
    // The states are equal but the objects are separate, so a later state change in one document
    // doesn't reach the other.
    QVERIFY(copy.getVisualSignature() != doc.getVisualSignature());
    QCOMPARE(copy.getIconPath(), doc.getIconPath());
    // The used-up setter is carried over with the value 3, so the copy refuses a new count too.
    QCOMPARE(failureOf([&] { copy.setTotalPages(4); }), QStringLiteral("DocItem.TotalPages has already been set"));
}

QTEST_MAIN(DocItemTest)
#include "tst_docitem.moc"
