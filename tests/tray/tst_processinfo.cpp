/*
 * Checks how ProcessInfo finds the user behind a process id or a WebSocket, and how two users are
 * compared. The comparison tests work on plain strings; the others ask the running system, using
 * this process, a child run as another user and a loopback connection. An empty uid stands for an
 * unknown user throughout and must not match anything. The last test covers tryToRunCommand(),
 * which otherUsersProcess() also relies on to find its child.
 */
#include "PenvoraTray/processinfo.h"

#include <QProcess>
#include <QSignalSpy>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

namespace {

// A connection to a server in this process: the server's end is what the relay asks about.
struct LoopbackConnection
{
    QWebSocketServer server{QStringLiteral("test"), QWebSocketServer::NonSecureMode};
    QWebSocket client;
    QWebSocket* serverEnd = nullptr;

    // Returns true only with serverEnd set. It waits up to five seconds for the connection, so a
    // failure ends the test instead of hanging it.
    bool open()
    {
        // No port is given, so the system picks a free one, and serverPort() is valid only after
        // this call.
        if (!server.listen(QHostAddress::LocalHost))
            return false;
        // Created before the client connects, so the signal cannot be missed.
        QSignalSpy accepted(&server, &QWebSocketServer::newConnection);
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())));
        if (!accepted.wait(5000))
            return false;
        serverEnd = server.nextPendingConnection();
        return serverEnd != nullptr;
    }

    // Runs before the members are destroyed, so the socket is gone before the server that handed
    // it out. If open() failed, the pointer is null and delete does nothing.
    ~LoopbackConnection() { delete serverEnd; }
};

}

class ProcessInfoTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sameUser_data();
    void sameUser();
    void toStringNamesTheUid();
    void ownProcessIsTheTraysUser();
    void missingProcessGivesEmptyUidWithWarning();
    void otherUsersProcess();
    void webSocketPeerIsThisProcess();
    void closedPeerHasNoEstablishedRow();
    void noSocketNoUser();
    void runCommand_data();
    void runCommand();
};

void ProcessInfoTest::sameUser_data()
{
    // clang-format off
    QTest::addColumn<QString>("mine");
    QTest::addColumn<QString>("theirs");
    QTest::addColumn<bool>("same");

    QTest::newRow("equal") << "S-1-5-21-1-2-3-1001" << "S-1-5-21-1-2-3-1001" << true;
    QTest::newRow("letter case differs") << "S-1-5-21-1-2-3-1001" << "s-1-5-21-1-2-3-1001" << false;
    // 1000 is the start of 10000, so a comparison by prefix would wrongly pass.
    QTest::newRow("prefix") << "1000" << "10000" << false;
    // Two unknown users are not the same user. Plain string equality would say true here and let a
    // failed lookup match another failed one.
    QTest::newRow("both empty") << "" << "" << false;
    QTest::newRow("mine empty") << "" << "1000" << false;
    QTest::newRow("theirs empty") << "1000" << "" << false;
    // clang-format on
}

void ProcessInfoTest::sameUser()
{
    QFETCH(QString, mine);
    QFETCH(QString, theirs);
    QFETCH(bool, same);
    QCOMPARE(ProcessInfo(mine).isSameUser(ProcessInfo(theirs)), same);
    QCOMPARE(ProcessInfo(mine).isNull(), mine.isEmpty());
}

void ProcessInfoTest::toStringNamesTheUid()
{
    QCOMPARE(ProcessInfo(QStringLiteral("1000")).toString(), QStringLiteral("Process info: UID=1000"));
    QCOMPARE(ProcessInfo().toString(), QStringLiteral("Process info: UID="));
}

void ProcessInfoTest::ownProcessIsTheTraysUser()
{
    // The effective user id is the reference for the direct lookup, the current-process helper and
    // the global trayUserInfo alike.
    const QString uid = QString::number(geteuid());
    QCOMPARE(ProcessInfo::getProcessUid(QCoreApplication::applicationPid()), uid);
    QCOMPARE(ProcessInfo::forCurrentProcess().uid(), uid);
    QCOMPARE(trayUserInfo.uid(), uid);
}

void ProcessInfoTest::missingProcessGivesEmptyUidWithWarning()
{
    // No process has a negative id, so the outcome does not depend on what else is running.
    QTest::ignoreMessage(QtWarningMsg, "Unable to acquire handle to process with PID -5 (ERROR 2)");
    QCOMPARE(ProcessInfo::getProcessUid(-5), QString());
}

void ProcessInfoTest::otherUsersProcess()
{
    if (geteuid() != 0)
        QSKIP("starting a process as another user needs root");
    const passwd* nobody = getpwnam("nobody");
    QVERIFY(nobody);
    QProcess sleeper;
    sleeper.start(QStringLiteral("runuser"), {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"),
                                              QStringLiteral("sleep"), QStringLiteral("30")});
    QVERIFY(sleeper.waitForStarted());
    // runuser stays the parent of the command; the command's process is its only child.
    QString child;
    // The child may not exist yet when runuser has started. pgrep then exits with 1,
    // tryToRunCommand() returns false and the macro tries again.
    QTRY_VERIFY(ProcessInfo::tryToRunCommand(QStringLiteral("pgrep"),
                                             {QStringLiteral("-P"), QString::number(sleeper.processId())}, child)
                && !child.trimmed().isEmpty());
    // pgrep ends its output with a newline, hence trimmed(). The uid must be that of nobody, not
    // that of root, who started the command.
    QCOMPARE(ProcessInfo::getProcessUid(child.trimmed().toLongLong()), QString::number(nobody->pw_uid));
    sleeper.kill();
    sleeper.waitForFinished();
}

void ProcessInfoTest::webSocketPeerIsThisProcess()
{
    LoopbackConnection connection;
    QVERIFY(connection.open());
    // Asked with the server's end, the lookup has to find the owner of the client's end. Both live
    // in this process, so the uid is our own.
    const ProcessInfo peer = ProcessInfo::forWebSocket(connection.serverEnd);
    QCOMPARE(peer.uid(), QString::number(geteuid()));
    QVERIFY(trayUserInfo.isSameUser(peer));
}

void ProcessInfoTest::closedPeerHasNoEstablishedRow()
{
    LoopbackConnection connection;
    QVERIFY(connection.open());
    // abort() drops the connection at once, without a closing handshake.
    connection.client.abort();
    // The peer's row leaves the established state once its end is closed.
    QTRY_VERIFY(ProcessInfo::forWebSocket(connection.serverEnd).isNull());
}

void ProcessInfoTest::noSocketNoUser()
{
    QVERIFY(ProcessInfo::forWebSocket(nullptr).isNull());
}

void ProcessInfoTest::runCommand_data()
{
    // clang-format off
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("output");

    // The octal bytes 303 251 are é in UTF-8, so the output has to be decoded as UTF-8. The
    // missing newline at the end shows that nothing is added.
    QTest::newRow("output") << "sh" << QStringList{"-c", "printf 'h\\303\\251'"} << true << QString::fromUtf8("h\xc3\xa9");
    // Success without output must overwrite the caller's string with an empty one.
    QTest::newRow("no output") << "true" << QStringList() << true << "";
    // The printed x is dropped: after a failure the caller's string keeps its former value, as in
    // the two rows below.
    QTest::newRow("exit code 1 keeps output") << "sh" << QStringList{"-c", "echo x; exit 1"} << false << "untouched";
    QTest::newRow("missing program") << "/nonexistent/program" << QStringList() << false << "untouched";
    // $$ is the shell's own process id, so it dies from a signal instead of returning an exit
    // code.
    QTest::newRow("killed") << "sh" << QStringList{"-c", "kill -9 $$"} << false << "untouched";
    // clang-format on
}

void ProcessInfoTest::runCommand()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(bool, success);
    QFETCH(QString, output);

    // A value no command here prints, so an untouched string can be told from an emptied one.
    QString result = QStringLiteral("untouched");
    QCOMPARE(ProcessInfo::tryToRunCommand(program, arguments, result), success);
    QCOMPARE(result, output);
}

QTEST_GUILESS_MAIN(ProcessInfoTest)
#include "tst_processinfo.moc"
