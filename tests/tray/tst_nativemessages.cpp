/*
 * Checks NativeMessages, which learns a namespace from the method of an incoming JSON message and
 * uses it to build replies and events, and EnvelopeFields, which pulls method and id out of a raw
 * text. The namespace has to be set before qualified names, replies or events make sense, so most
 * tests start from pkcs11Namespace(), while the namespace tests begin with an unset object.
 * Incoming texts come mainly from call(), and some outgoing ones go back through object() to be
 * compared as JSON. For EnvelopeFields there are no expected values in the rows: Qt's own parser
 * supplies them when the test runs.
 */
#include "PenvoraTray/envelopefields.h"
#include "PenvoraTray/nativemessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// QJsonObject keeps its keys sorted, so the compact text has args first, then id if given, then
// method. The order of insertion here has no effect on it.
QString call(const QString& method, const QJsonValue& id = QJsonValue::Undefined)
{
    QJsonObject object{{QStringLiteral("method"), method}, {QStringLiteral("args"), QJsonArray()}};
    // Undefined stands for "no id key". A null id passes this check and is written as "id":null,
    // so the messageId rows can tell a missing id from a null one.
    if (!id.isUndefined())
        object.insert(QStringLiteral("id"), id);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The short name CheckContext serves just to make the method match. What is kept is the part
// before it, so qualifiedName("X") on the returned object gives PenvoraPkcs11.1.0.0.qt.QES.X.
NativeMessages pkcs11Namespace()
{
    NativeMessages messages;
    messages.setNamespace(call(QStringLiteral("PenvoraPkcs11.1.0.0.qt.QES.CheckContext")));
    return messages;
}

// A text that fails to parse gives an empty object plus a warning. The callers compare with
// objects that have keys, so the comparison fails and the warning shows the text that caused it.
QJsonObject object(const QString& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qWarning() << "not a JSON object:" << text;
    return document.object();
}

}

// Qt Test runs a slot ending in _data before the slot of the same name and then calls the latter
// once per row. The pairs must therefore keep matching names, and the column names must match the
// QFETCH variables.
class NativeMessagesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void namespaceFromMethod_data();
    void namespaceFromMethod();
    void namespaceOnceFoundIsKeptByANonMatchingMethod();
    void textWithoutMethodLogsBothWarnings();
    void checkContextIsExact_data();
    void checkContextIsExact();
    void messageId_data();
    void messageId();
    void checkContextReply_data();
    void checkContextReply();
    void disposeInstanceMessage();
    void errorEventMessage();
    void envelopeFieldsAsQtReadsThem_data();
    void envelopeFieldsAsQtReadsThem();
};

void NativeMessagesTest::namespaceFromMethod_data()
{
    // clang-format off
    QTest::addColumn<QString>("method");
    // An empty string here marks a method that must be refused; the test derives the expected
    // warning and validity from it.
    QTest::addColumn<QString>("qualifiedDispose");

    QTest::newRow("pkcs11 host") << "PenvoraPkcs11.1.0.0.qt.QES.CheckContext"
                                 << "PenvoraPkcs11.1.0.0.qt.QES.DisposeInstance";
    // Version numbers may have several digits, and the part before QES may hold an underscore and
    // digits. The short name Foo_1 is replaced, the rest is carried over unchanged.
    QTest::newRow("signing host, long numbers") << "Penvora.12.300.4.qt_2.QES.Foo_1"
                                                << "Penvora.12.300.4.qt_2.QES.DisposeInstance";
    QTest::newRow("lower-case application") << "penvorapkcs11.1.0.0.qt.QES.CheckContext"
                                            << "penvorapkcs11.1.0.0.qt.QES.DisposeInstance";
    QTest::newRow("two-part version") << "PenvoraPkcs11.1.0.qt.QES.CheckContext" << "";
    QTest::newRow("four-part version") << "PenvoraPkcs11.1.0.0.0.qt.QES.CheckContext" << "";
    QTest::newRow("fixed word in lower case") << "PenvoraPkcs11.1.0.0.qt.qes.CheckContext" << "";
    QTest::newRow("no short name") << "PenvoraPkcs11.1.0.0.qt.QES." << "";
    QTest::newRow("dot in short name") << "PenvoraPkcs11.1.0.0.qt.QES.Check.Context" << "";
    QTest::newRow("leading blank") << " PenvoraPkcs11.1.0.0.qt.QES.CheckContext" << "";
    QTest::newRow("non-ASCII letter") << "Penv\u00f3ra.1.0.0.qt.QES.CheckContext" << "";
    // U+0663 is a digit in Unicode but not in ASCII. A pattern whose digit class follows Unicode
    // properties would let this row through.
    QTest::newRow("non-ASCII digit") << "Penvora.1.0.\u0663.qt.QES.CheckContext" << "";
    // clang-format on
}

void NativeMessagesTest::namespaceFromMethod()
{
    QFETCH(QString, method);
    QFETCH(QString, qualifiedDispose);

    NativeMessages messages;
    // The expectation has to be registered before setNamespace() logs. Qt Test also fails the test
    // if the announced warning never arrives, so this checks that the refusal is reported.
    if (qualifiedDispose.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Unable to find namespace in ") + method));
    messages.setNamespace(call(method));

    QCOMPARE(messages.isValid(), !qualifiedDispose.isEmpty());
    if (qualifiedDispose.isEmpty()) {
        QCOMPARE(messages.application(), QString());
        // With no namespace the three parts before QES are empty but their dots remain, hence
        // three leading dots. Callers must ask isValid(), since the name itself is never empty.
        QCOMPARE(messages.qualifiedName(QStringLiteral("X")), QStringLiteral("...QES.X"));
    } else {
        // The application is the text before the first dot, with its letter case kept:
        // penvorapkcs11 stays in lower case.
        QCOMPARE(messages.application(), method.section(QLatin1Char('.'), 0, 0));
        QCOMPARE(messages.qualifiedName(QStringLiteral("DisposeInstance")), qualifiedDispose);
    }
}

void NativeMessagesTest::namespaceOnceFoundIsKeptByANonMatchingMethod()
{
    // Starts with a valid namespace, so that the refused method below has something it could
    // wrongly clear.
    NativeMessages messages = pkcs11Namespace();
    QTest::ignoreMessage(QtWarningMsg, "Unable to find namespace in Other.1.0.qt.QES.X");
    messages.setNamespace(call(QStringLiteral("Other.1.0.qt.QES.X")));
    QCOMPARE(messages.qualifiedName(QStringLiteral("X")), QStringLiteral("PenvoraPkcs11.1.0.0.qt.QES.X"));

    // A method that does match replaces the namespace as a whole: application, version and the
    // part before QES all change.
    messages.setNamespace(call(QStringLiteral("Penvora.2.0.0.web.QES.X")));
    QCOMPARE(messages.qualifiedName(QStringLiteral("X")), QStringLiteral("Penvora.2.0.0.web.QES.X"));
}

void NativeMessagesTest::textWithoutMethodLogsBothWarnings()
{
    // The four ways to have no usable method: broken JSON, a root that is an array, a method that
    // is not a string, and an object without the key.
    const QStringList texts{QStringLiteral("not json {"), QStringLiteral("[\"method\"]"),
                            QStringLiteral("{\"method\":42}"), QStringLiteral("{\"args\":[]}")};
    for (const QString& text : texts) {
        NativeMessages messages;
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Unable to parse json message: ") + text));
        // The message ends after the blank because the method read from such a text is empty. The
        // raw text appears in the first warning only.
        QTest::ignoreMessage(QtWarningMsg, "Unable to find namespace in ");
        messages.setNamespace(text);
        QVERIFY(!messages.isValid());
    }
}

void NativeMessagesTest::checkContextIsExact_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("isCheckContext");

    QTest::newRow("same namespace") << call(QStringLiteral("PenvoraPkcs11.1.0.0.qt.QES.CheckContext")) << true;
    QTest::newRow("other method") << call(QStringLiteral("PenvoraPkcs11.1.0.0.qt.QES.CreateInstance")) << false;
    QTest::newRow("other version") << call(QStringLiteral("PenvoraPkcs11.1.0.1.qt.QES.CheckContext")) << false;
    QTest::newRow("letter case") << call(QStringLiteral("PenvoraPkcs11.1.0.0.qt.QES.checkcontext")) << false;
    // The right method name as bare text is not enough; it has to be the method of a JSON object.
    QTest::newRow("not json") << QStringLiteral("PenvoraPkcs11.1.0.0.qt.QES.CheckContext") << false;
}

void NativeMessagesTest::checkContextIsExact()
{
    QFETCH(QString, message);
    QFETCH(bool, isCheckContext);
    QCOMPARE(pkcs11Namespace().isCheckContext(message), isCheckContext);
}

void NativeMessagesTest::messageId_data()
{
    // clang-format off
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("id");

    const QString method = QStringLiteral("PenvoraPkcs11.1.0.0.qt.QES.CheckContext");
    QTest::newRow("string") << call(method, QStringLiteral("7")) << "7";
    // Only a JSON string counts as an id. The number 7 is not converted to "7" but gives the same
    // empty result as null, a missing key or broken JSON, so an empty id means there is none to
    // send back.
    QTest::newRow("number counts as absent") << call(method, 7) << "";
    QTest::newRow("null") << call(method, QJsonValue::Null) << "";
    QTest::newRow("missing") << call(method) << "";
    QTest::newRow("not json") << QStringLiteral("{\"id\":\"7\"") << "";
    // clang-format on
}

void NativeMessagesTest::messageId()
{
    QFETCH(QString, message);
    QFETCH(QString, id);
    QCOMPARE(pkcs11Namespace().messageId(message), id);
}

void NativeMessagesTest::checkContextReply_data()
{
    // clang-format off
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("reply");

    QTest::newRow("with id")
        << "1" << "" << R"({"error":"","id":"1","method":"PenvoraPkcs11.1.0.0.qt.QES.CheckContext","result":""})";
    QTest::newRow("refused") << "7" << "Bad context!"
                             << R"({"error":"Bad context!","id":"7","method":"PenvoraPkcs11.1.0.0.qt.QES.CheckContext","result":""})";
    // An empty id removes the key instead of writing "id":"". This fits messageId(), which returns
    // an empty string when the request had no usable id.
    QTest::newRow("empty id left out")
        << "" << "" << R"({"error":"","method":"PenvoraPkcs11.1.0.0.qt.QES.CheckContext","result":""})";
    // The id is the three characters a"b. In the raw literal the backslash belongs to the expected
    // JSON, where the quote must be escaped.
    QTest::newRow("id needing escapes")
        << "a\"b" << "" << R"({"error":"","id":"a\"b","method":"PenvoraPkcs11.1.0.0.qt.QES.CheckContext","result":""})";
    // clang-format on
}

void NativeMessagesTest::checkContextReply()
{
    QFETCH(QString, id);
    QFETCH(QString, error);
    QFETCH(QString, reply);
    // Compared as text, so key order, spacing and escaping count here too, unlike in the next two
    // tests, which compare parsed objects.
    QCOMPARE(pkcs11Namespace().checkContextReply(id, error), reply);
}

void NativeMessagesTest::disposeInstanceMessage()
{
    const QJsonObject message = object(pkcs11Namespace().disposeInstanceMessage());
    const QJsonObject expected{
        {QStringLiteral("args"), QJsonArray()},
        {QStringLiteral("method"), QStringLiteral("PenvoraPkcs11.1.0.0.qt.QES.DisposeInstance")}};
    // Object equality also catches surplus keys: an id in this message would fail the test.
    QCOMPARE(message, expected);
}

void NativeMessagesTest::errorEventMessage()
{
    // The test passes just the text and the flag. The first element expected in args, the name of
    // this test program, is added by errorEventMessage() itself. The quotes in the text check that
    // it is escaped on the way out.
    const QJsonObject message = object(pkcs11Namespace().errorEventMessage(QStringLiteral("Text \"1\""), true));
    const QJsonObject expected{
        {QStringLiteral("args"), QJsonArray{QStringLiteral("tst_nativemessages"), QStringLiteral("Text \"1\""), true}},
        {QStringLiteral("event"), QStringLiteral("PenvoraPkcs11.1.0.0.qt.QES.PenvoraErrorEvent")}};
    QCOMPARE(message, expected);
}

// The envelope's fields are read without Qt's JSON reader, for the memory of large texts: what it
// reads must be what Qt's reader gives, texts that it refuses included.
void NativeMessagesTest::envelopeFieldsAsQtReadsThem_data()
{
    // A row needs no expected result, so adding a case takes no more than a text.
    QTest::addColumn<QString>("text");
    const auto add = [](const char* name, const QString& text) { QTest::newRow(name) << text; };
    // The unusual value comes after method and id on purpose. If Qt refuses the text, its object
    // is empty, so a reader that stops once it has both fields would return a and 1 where two
    // empty strings are expected.
    const QString m = QStringLiteral(R"({"method":"a","id":"1","x":%1})");
    // clang-format off
    add("plain", QStringLiteral(R"({"method":"PenvoraPkcs11.1.0.0.qt.QES.CheckContext","args":[],"id":"7"})"));
    add("white space", QStringLiteral(" \t\r\n{ \"method\" : \"a\" , \"id\" : \"1\" } \n"));
    add("form feed is no space", QStringLiteral("{\"method\":\"a\"}\f"));
    add("byte order mark", QStringLiteral("\ufeff{\"method\":\"a\"}"));
    add("byte order mark alone", QStringLiteral("\ufeff"));
    add("byte order mark opening a value", QStringLiteral("{\"method\":\"\ufeff\ufeffa\",\"id\":\"\ufeff\"}"));
    add("byte order mark opening an escaped value", QStringLiteral("{\"method\":\"\ufeff\\n\"}"));
    add("byte order mark opening a key", QStringLiteral("{\"\ufeffmethod\":\"a\",\"\ufeffid\":\"1\"}"));
    add("empty", QString());
    add("not JSON", QStringLiteral("not json at all"));
    add("array", QStringLiteral(R"([{"method":"a"}])"));
    add("scalar", QStringLiteral("\"a\""));
    // Expected are b and 2, so a reader may not stop at the first match. In the next row the last
    // values are no strings, and the earlier a and 1 must not survive.
    add("last key counts", QStringLiteral(R"({"method":"a","method":"b","id":"1","id":"2"})"));
    add("last key no string", QStringLiteral(R"({"method":"a","method":1,"id":"1","id":null})"));
    add("number id", QStringLiteral(R"({"method":"a","id":7})"));
    // Keys count at the top level only: method is a, and id is empty although the nested object
    // has one.
    add("nested method", QStringLiteral(R"({"x":{"method":"b","id":"2"},"method":"a"})"));
    add("escapes", QStringLiteral(R"({"me\u0074hod":"a\u0041\n\/\"\\\b\f\r\t","id":"\x\U0041"})"));
    add("bad hex escape", QStringLiteral(R"({"method":"a\u00zz"})"));
    add("short hex escape", QStringLiteral(R"({"method":"a\u00"})"));
    add("escape pair", QStringLiteral(R"({"method":"\ud83d\udd11","id":"\udc00\ud800"})"));
    add("escaped non-ASCII", QStringLiteral("{\"method\":\"\\\u00e9\"}"));
    add("raw control character", QStringLiteral("{\"method\":\"a\tb\u0001\"}"));
    add("raw NUL in a string", QStringLiteral("{\"method\":\"a") + QChar(0) + QStringLiteral("b\"}"));
    add("raw NUL after", QStringLiteral("{\"method\":\"a\"}") + QChar(0));
    // Half a surrogate pair has no UTF-8 form, so toUtf8() substitutes another character before
    // Qt's parser sees it. EnvelopeFields gets the QString itself and must arrive at the same
    // result.
    add("lone surrogates", QStringLiteral("{\"method\":\"") + QChar(0xD800) + QStringLiteral("x\",\"id\":\"") + QChar(0xDC00) + QStringLiteral("\"}"));
    add("escaped lone surrogate", QStringLiteral("{\"method\":\"\\") + QChar(0xD800) + QStringLiteral("\"}"));
    add("non-ASCII", QStringLiteral("{\"method\":\"\u017elu\u0165ou\u010dk\u00fd \U0001F511\",\"id\":\"\u20ac\"}"));
    add("trailing comma", QStringLiteral(R"({"method":"a",})"));
    add("trailing comma in array", m.arg(QStringLiteral("[1,]")));
    add("missing colon", QStringLiteral(R"({"method" "a"})"));
    add("missing comma", m.arg(QStringLiteral("[1 2]")));
    add("garbage after", QStringLiteral(R"({"method":"a"} x)"));
    add("unterminated", QStringLiteral(R"({"method":"a")"));
    add("unterminated string", QStringLiteral(R"({"method":"a)"));
    add("single quotes", QStringLiteral("{'method':'a'}"));
    add("literals", m.arg(QStringLiteral("[true,false,null]")));
    add("bad literal", m.arg(QStringLiteral("tru")));
    add("capital literal", m.arg(QStringLiteral("True")));
    add("empty object and array", m.arg(QStringLiteral("[{},[],{ },[ ]]")));
    // Mixes valid numbers, broken grammar such as 01 or 1., and values a double cannot hold such
    // as 1e400. Whether one of them spoils the text is left to Qt's parser.
    for (const char* number : {"0", "-0", "12", "-12.5e+3", "1E2", "1.", ".5", "-.5", "01", "-01", "00", "-", "+1", "1e",
                               "1e+", ".", ".e1", "1e400", "-1e400", "1e-400", "1e-320", "99999999999999999999999",
                               "0x1", "1.5e-3", "0e-400"}) {
        QTest::newRow(qPrintable(QStringLiteral("number %1").arg(QLatin1String(number))))
            << m.arg(QLatin1String(number));
    }
    // One below, at and one above the nesting limit of Qt's parser.
    for (const int depth : {1023, 1024, 1025}) {
        // The root is an array, so both fields are empty at any depth; the row shows that deep
        // input is survived. The object rows below can tell accepted from refused.
        QTest::newRow(qPrintable(QStringLiteral("arrays %1 deep").arg(depth)))
            << QString(depth, QLatin1Char('[')) + QString(depth, QLatin1Char(']'));
        // The object itself is one level, hence depth - 1 arrays: for 1024 there are 1023 arrays
        // inside it.
        QTest::newRow(qPrintable(QStringLiteral("object with arrays %1 deep").arg(depth)))
            << m.arg(QString(depth - 1, QLatin1Char('[')) + QString(depth - 1, QLatin1Char(']')));
    }
    // About a million characters (1 << 20) without an escape. The next row has 65,536 repeats of
    // seven characters that mix escaped quotes and backslashes.
    add("large string", m.arg(QLatin1Char('"') + QString(1 << 20, QLatin1Char('x')) + QLatin1Char('"')));
    add("large string with escapes", m.arg(QLatin1Char('"') + QStringLiteral("ab\\\"\\\\c").repeated(1 << 16) + QLatin1Char('"')));
    // Each escape far from the closing quote: a search for that quote per escape would never end.
    add("large string of escapes", m.arg(QLatin1Char('"') + QStringLiteral("\\n").repeated(1 << 21) + QLatin1Char('"')));
    // clang-format on
}

void NativeMessagesTest::envelopeFieldsAsQtReadsThem()
{
    QFETCH(QString, text);
    // The parse error is ignored on purpose: a refused text gives a null document, whose object is
    // empty, so both expected fields become empty strings.
    const QJsonObject qt = QJsonDocument::fromJson(text.toUtf8()).object();
    const EnvelopeFields fields = EnvelopeFields::read(text);
    QCOMPARE(fields.method, qt.value(QLatin1String("method")).toString());
    QCOMPARE(fields.id, qt.value(QLatin1String("id")).toString());
}

// Creates a QCoreApplication, so these tests run without a display.
QTEST_GUILESS_MAIN(NativeMessagesTest)
#include "tst_nativemessages.moc"
