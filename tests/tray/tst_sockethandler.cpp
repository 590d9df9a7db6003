// The connection handler in this process, against a WebSocket client of its own and the stand-in
// host program: the order in which it answers, starts and ends hosts.
#include "PenvoraTray/nativemessagingsockethandler.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include <functional>

namespace {

const QString checkContext =
    QStringLiteral(R"({"method":"PenvoraPkcs11.1.0.0.qt.QES.CheckContext","args":[],"id":"1"})");

// Lines are watched as they are logged; the hook runs at the line it waits for.
QStringList logged;
QString awaitedLine;
std::function<void()> atAwaitedLine;
QtMessageHandler previousHandler = nullptr;

void watchLines(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    logged.append(message);
    if (message == awaitedLine && atAwaitedLine)
        std::exchange(atAwaitedLine, nullptr)();
    previousHandler(type, context, message);
}

QStringList fileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}

class SocketHandlerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void checkContextReplyIsSentBeforeTheHostStarts();
    void theEndTellsAHostThatIsStillStarting();

private:
    // A page connected to a handler; trayEnd is the handler's side of the connection.
    void connectPage();

    QTemporaryDir hosts;
    QWebSocketServer server{QStringLiteral("test"), QWebSocketServer::NonSecureMode};
    QWebSocket page;
    QPointer<QWebSocket> trayEnd;
};

void SocketHandlerTest::initTestCase()
{
    QVERIFY(hosts.isValid());
    QFile script(hosts.filePath(QStringLiteral("PenvoraPkcs11")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    QVERIFY(qEnvironmentVariableIsSet("PENVORA_STUB_HOST") && qEnvironmentVariableIsSet("PENVORA_PYTHON3"));
    script.write("#!/bin/sh\nexec " + qgetenv("PENVORA_PYTHON3") + ' ' + qgetenv("PENVORA_STUB_HOST") + " \"$@\"\n");
    script.close();
    QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
    QFile mode(hosts.filePath(QStringLiteral("stub-mode")));
    QVERIFY(mode.open(QIODevice::WriteOnly));
    mode.write("echo");
    QVERIFY(QDir::setCurrent(hosts.path()));
    QVERIFY(server.listen(QHostAddress::LocalHost));
    connect(&server, &QWebSocketServer::newConnection, this, [this] {
        trayEnd = server.nextPendingConnection();
        new NativeMessagingSocketHandler(trayEnd);
    });
    previousHandler = qInstallMessageHandler(watchLines);
}

void SocketHandlerTest::init()
{
    logged.clear();
    for (const char* name : {"pids", "disposed", "stdin.bin"})
        QFile::remove(hosts.filePath(QLatin1String(name)));
}

void SocketHandlerTest::cleanup()
{
    atAwaitedLine = nullptr;
    page.close();
    NativeMessagingSocketHandler::endAll();
}

void SocketHandlerTest::connectPage()
{
    trayEnd = nullptr;
    page.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())));
    QTRY_VERIFY(trayEnd && page.state() == QAbstractSocket::ConnectedState);
}

void SocketHandlerTest::checkContextReplyIsSentBeforeTheHostStarts()
{
    connectPage();
    QVERIFY(trayEnd);
    QWebSocket* tray = trayEnd;
    QStringList replies;
    connect(&page, &QWebSocket::textMessageReceived, this, [&](const QString& text) { replies.append(text); });
    qint64 queuedAtStart = -1;
    awaitedLine = QStringLiteral("Starting PenvoraPkcs11");
    atAwaitedLine = [&] { queuedAtStart = tray->bytesToWrite(); };
    page.sendTextMessage(checkContext);
    QTRY_COMPARE(replies.size(), 1);
    QCOMPARE(replies.first(),
             QStringLiteral(R"({"error":"","id":"1","method":"PenvoraPkcs11.1.0.0.qt.QES.CheckContext","result":""})"));
    // Every byte of the reply had gone to the system before the host's start began.
    QCOMPARE(queuedAtStart, 0);
    page.disconnect(this);
}

void SocketHandlerTest::theEndTellsAHostThatIsStillStarting()
{
    connectPage();
    QVERIFY(trayEnd);
    bool ended = false;
    // At the start, before the event loop has seen the host run: the program ends there.
    awaitedLine = QStringLiteral("Starting PenvoraPkcs11");
    atAwaitedLine = [&] {
        QMetaObject::invokeMethod(
            this,
            [&] {
                NativeMessagingSocketHandler::endAll();
                ended = true;
            },
            Qt::QueuedConnection);
    };
    page.sendTextMessage(checkContext);
    QTRY_VERIFY(ended);
    const QStringList pids = fileLines(hosts.filePath(QStringLiteral("pids")));
    QCOMPARE(pids.size(), 1);
    // The host got "DisposeInstance" and ended by it, not by a kill.
    QCOMPARE(fileLines(hosts.filePath(QStringLiteral("disposed"))), pids);
    QVERIFY(logged.contains(QStringLiteral("Terminating Penvora")));
}

QTEST_GUILESS_MAIN(SocketHandlerTest)
#include "tst_sockethandler.moc"
