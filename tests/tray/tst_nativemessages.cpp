#include "PenvoraTray/nativemessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

QString call(const QString& method, const QJsonValue& id = QJsonValue::Undefined)
{
    QJsonObject object{{QStringLiteral("method"), method}, {QStringLiteral("args"), QJsonArray()}};
    if (!id.isUndefined())
        object.insert(QStringLiteral("id"), id);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

NativeMessages pkcs11Namespace()
{
    NativeMessages messages;
    messages.setNamespace(call(QStringLiteral("PenvoraPkcs11.1.0.0.qt.QES.CheckContext")));
    return messages;
}

QJsonObject object(const QString& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qWarning() << "not a JSON object:" << text;
    return document.object();
}

}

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
};

void NativeMessagesTest::namespaceFromMethod_data()
{
    // clang-format off
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("qualifiedDispose");

    QTest::newRow("pkcs11 host") << "PenvoraPkcs11.1.0.0.qt.QES.CheckContext"
                                 << "PenvoraPkcs11.1.0.0.qt.QES.DisposeInstance";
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
    QTest::newRow("non-ASCII digit") << "Penvora.1.0.\u0663.qt.QES.CheckContext" << "";
    // clang-format on
}

void NativeMessagesTest::namespaceFromMethod()
{
    QFETCH(QString, method);
    QFETCH(QString, qualifiedDispose);

    NativeMessages messages;
    if (qualifiedDispose.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Unable to find namespace in ") + method));
    messages.setNamespace(call(method));

    QCOMPARE(messages.isValid(), !qualifiedDispose.isEmpty());
    if (qualifiedDispose.isEmpty()) {
        QCOMPARE(messages.application(), QString());
        QCOMPARE(messages.qualifiedName(QStringLiteral("X")), QStringLiteral("...QES.X"));
    } else {
        QCOMPARE(messages.application(), method.section(QLatin1Char('.'), 0, 0));
        QCOMPARE(messages.qualifiedName(QStringLiteral("DisposeInstance")), qualifiedDispose);
    }
}

void NativeMessagesTest::namespaceOnceFoundIsKeptByANonMatchingMethod()
{
    NativeMessages messages = pkcs11Namespace();
    QTest::ignoreMessage(QtWarningMsg, "Unable to find namespace in Other.1.0.qt.QES.X");
    messages.setNamespace(call(QStringLiteral("Other.1.0.qt.QES.X")));
    QCOMPARE(messages.qualifiedName(QStringLiteral("X")), QStringLiteral("PenvoraPkcs11.1.0.0.qt.QES.X"));

    messages.setNamespace(call(QStringLiteral("Penvora.2.0.0.web.QES.X")));
    QCOMPARE(messages.qualifiedName(QStringLiteral("X")), QStringLiteral("Penvora.2.0.0.web.QES.X"));
}

void NativeMessagesTest::textWithoutMethodLogsBothWarnings()
{
    const QStringList texts{QStringLiteral("not json {"), QStringLiteral("[\"method\"]"),
                            QStringLiteral("{\"method\":42}"), QStringLiteral("{\"args\":[]}")};
    for (const QString& text : texts) {
        NativeMessages messages;
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Unable to parse json message: ") + text));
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
    QTest::newRow("empty id left out")
        << "" << "" << R"({"error":"","method":"PenvoraPkcs11.1.0.0.qt.QES.CheckContext","result":""})";
    QTest::newRow("id needing escapes")
        << "a\"b" << "" << R"({"error":"","id":"a\"b","method":"PenvoraPkcs11.1.0.0.qt.QES.CheckContext","result":""})";
    // clang-format on
}

void NativeMessagesTest::checkContextReply()
{
    QFETCH(QString, id);
    QFETCH(QString, error);
    QFETCH(QString, reply);
    QCOMPARE(pkcs11Namespace().checkContextReply(id, error), reply);
}

void NativeMessagesTest::disposeInstanceMessage()
{
    const QJsonObject message = object(pkcs11Namespace().disposeInstanceMessage());
    const QJsonObject expected{
        {QStringLiteral("args"), QJsonArray()},
        {QStringLiteral("method"), QStringLiteral("PenvoraPkcs11.1.0.0.qt.QES.DisposeInstance")}};
    QCOMPARE(message, expected);
}

void NativeMessagesTest::errorEventMessage()
{
    const QJsonObject message = object(pkcs11Namespace().errorEventMessage(QStringLiteral("Text \"1\""), true));
    const QJsonObject expected{
        {QStringLiteral("args"), QJsonArray{QStringLiteral("tst_nativemessages"), QStringLiteral("Text \"1\""), true}},
        {QStringLiteral("event"), QStringLiteral("PenvoraPkcs11.1.0.0.qt.QES.PenvoraErrorEvent")}};
    QCOMPARE(message, expected);
}

QTEST_GUILESS_MAIN(NativeMessagesTest)
#include "tst_nativemessages.moc"
