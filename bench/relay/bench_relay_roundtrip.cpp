// A page's GetVersion round trip through the real tray and the real PKCS#11 host, next to a bare
// WebSocket echo on loopback, both driven by the same Qt WebSocket client code, one exchange of each
// in turn so that the machine's load falls on both alike. Also the time from opening a connection to
// its first replies, and the time a hundred pages that connect at once wait for their CheckContext
// replies, in ten bursts (target: all within 200 ms in every burst), and the time to the CheckContext
// reply with and without 2,000 more
// idle processes on the machine. Prints figures and ratios; asserts nothing about time.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int roundTrips = 1000;
constexpr int warmUpTrips = 10;
constexpr int connections = 10;
constexpr int concurrentPages = 100;
constexpr int bursts = 10;
constexpr int replyWithinMs = 10000;
constexpr int idleProcesses = 2000;
constexpr int hostEndWithinMs = 10000;

const QString methodPrefix = QStringLiteral("PenvoraPkcs11.1.0.0.qt.QES.");
const QString listenLine = QStringLiteral("Server starts listening on 127.0.0.1:");
const QString listenFailed = QStringLiteral("Unable to listen on specified address and port");
const QString hostExited = QStringLiteral("Penvora exited with code: 0");
// The first of the tray's fixed ports, the one it takes where all are free.
constexpr quint16 trayFirstPort = 2378;
const QByteArray hostProgram = "PenvoraPkcs11";

QString call(const QString& name, const QString& id)
{
    return QStringLiteral(R"j({"method":"%1%2","args":[],"id":"%3"})j").arg(methodPrefix, name, id);
}

QString versionReply(const QString& id)
{
    return QStringLiteral(R"j({"error":null,"id":"%1","method":"%2GetVersion","result":"2.6.1 (qt)"})j")
        .arg(id, methodPrefix);
}

// A fresh network namespace has a loopback of its own: the tray's fixed ports are free there and no
// other tray on this machine is reached. Needs root (or user namespaces); false when not allowed.
bool enterPrivateLoopback()
{
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::snprintf(request.ifr_name, IFNAMSIZ, "lo");
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags |= IFF_UP;
        up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (fd >= 0)
        close(fd);
    if (!up)
        throw std::runtime_error("private network namespace made, but its loopback cannot be brought up");
    return true;
}

int runEchoServer()
{
    // Ends with the benchmark, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    QWebSocketServer server(QStringLiteral("echo"), QWebSocketServer::NonSecureMode);
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 1;
    QObject::connect(&server, &QWebSocketServer::newConnection, &server, [&server] {
        while (QWebSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                             [socket](const QString& text) { socket->sendTextMessage(text); });
            QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    std::printf("%d\n", server.serverPort());
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// Waits for events until the condition holds; false after the time is up. The timer wakes the wait.
bool waitUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.start(50);
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The page: one WebSocket connection, one text out and the next text in.
class Page : public QObject
{
public:
    explicit Page(QString name) : name(std::move(name))
    {
        watchdog.setSingleShot(true);
        connect(&socket, &QWebSocket::textMessageReceived, this,
                [this](const QString& text) { replies.push_back(text); });
        connect(&watchdog, &QTimer::timeout, this, [] {});
    }

    void open(const QUrl& url)
    {
        socket.open(url);
        if (!wait([this] { return socket.state() == QAbstractSocket::ConnectedState; }))
            throw std::runtime_error(QStringLiteral("%1: no connection to %2: %3")
                                         .arg(name, url.toString(), socket.errorString())
                                         .toStdString());
    }

    QString exchange(const QString& text)
    {
        socket.sendTextMessage(text);
        if (!wait([this] { return !replies.empty(); }))
            throw std::runtime_error(QStringLiteral("%1: no reply to %2").arg(name, text).toStdString());
        const QString reply = replies.front();
        replies.erase(replies.begin());
        return reply;
    }

    void close()
    {
        socket.close();
        wait([this] { return socket.state() == QAbstractSocket::UnconnectedState; });
    }

private:
    bool wait(const std::function<bool()>& done)
    {
        watchdog.start(replyWithinMs);
        while (!done()) {
            if (!watchdog.isActive() || socket.state() == QAbstractSocket::UnconnectedState)
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        watchdog.stop();
        return true;
    }

    QString name;
    QWebSocket socket;
    QTimer watchdog;
    std::vector<QString> replies;
};

void expect(const QString& what, const QString& got, const QString& wanted)
{
    if (got != wanted)
        throw std::runtime_error(QStringLiteral("%1: got %2, expected %3").arg(what, got, wanted).toStdString());
}

bool accepting(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    const bool connected = socket.waitForConnected(1000);
    socket.abort();
    return connected;
}

// The real tray from the build, with a fresh home and temporary folder of its own. With its log
// file, which makes it log every message, the log tells the port it took and when a host has ended;
// that is needed only where other programs may hold some of its ports. Without it the tray runs as a
// default install does, takes its first port, and a host has ended once the tray has reaped it.
class Tray
{
public:
    Tray(const QString& binDir, bool logged) : logged(logged)
    {
        if (!root.isValid())
            throw std::runtime_error("no temporary folder");
        const QString runtime = root.filePath(QStringLiteral("home/.local/share/Tarnwick/Penvora"));
        QDir().mkpath(runtime + QStringLiteral("/Logs"));
        QDir().mkpath(root.filePath(QStringLiteral("tmp")));
        logPath = runtime + QStringLiteral("/Logs/PenvoraTrayLog.txt");
        if (logged) {
            QFile log(logPath);
            if (!log.open(QIODevice::WriteOnly))
                throw std::runtime_error("cannot make the tray's log file");
        }

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "LANGUAGE"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("TMPDIR"), root.filePath(QStringLiteral("tmp")));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        // The host inherits it: both show windows only on demand, and there is no display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.setProgram(binDir + QStringLiteral("/PenvoraTray"));
        process.setWorkingDirectory(QStringLiteral("/"));
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start();
        if (!process.waitForStarted())
            throw std::runtime_error(QStringLiteral("cannot start %1").arg(process.program()).toStdString());
        if (logged)
            readPortFromLog();
        else
            waitForFirstPort();
    }

    ~Tray()
    {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished();
        }
    }

    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)); }

    // Every host started so far has ended.
    void waitForHostsEnded(int started) const
    {
        const bool ended = waitUntil(
            [&] { return logged ? messages().count(hostExited) >= started : hostChildren() == 0; }, hostEndWithinMs);
        if (!ended)
            throw std::runtime_error(
                QStringLiteral("host %1 did not end: %2").arg(started).arg(messages().join(u'\n')).toStdString());
    }

private:
    void waitForFirstPort()
    {
        waitUntil([&] { return process.state() != QProcess::Running || accepting(trayFirstPort); }, 15000);
        if (process.state() != QProcess::Running || !accepting(trayFirstPort))
            throw std::runtime_error(
                QStringLiteral("the tray is not listening on %1").arg(trayFirstPort).toStdString());
        port = trayFirstPort;
    }

    void readPortFromLog()
    {
        // The tray logs each port before it tries it and a refusal right after; a quiet moment after
        // the last try tells the port it kept.
        QElapsedTimer clock;
        clock.start();
        qint64 quietSince = -1;
        waitUntil(
            [&] {
                const QStringList lines = messages();
                if (lines.count(listenFailed) >= 10)
                    return true;
                const auto last = std::find_if(lines.rbegin(), lines.rend(),
                                               [](const QString& l) { return l.startsWith(listenLine); });
                if (last == lines.rend() || std::find(lines.rbegin(), last, listenFailed) != last) {
                    quietSince = -1;
                    return false;
                }
                port = last->mid(listenLine.size()).toInt();
                if (quietSince < 0)
                    quietSince = clock.elapsed();
                return clock.elapsed() - quietSince > 300;
            },
            15000);
        if (port == 0 || messages().count(listenFailed) >= 10)
            throw std::runtime_error(
                QStringLiteral("the tray is not listening: %1").arg(messages().join(u'\n')).toStdString());
    }

    QStringList messages() const
    {
        QFile log(logPath);
        QStringList result;
        if (!log.open(QIODevice::ReadOnly))
            return result;
        // Lines are "time - pid - thread - type - message - at where".
        for (const QString& line : QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList parts = line.split(QStringLiteral(" - "));
            if (parts.size() >= 6)
                result.append(parts.mid(4, parts.size() - 5).join(QStringLiteral(" - ")));
        }
        return result;
    }

    // The tray's host children, zombies not yet reaped included: "pid (comm) state ppid ...", where
    // the name may hold spaces and brackets, so the fields are read after the last ')'.
    int hostChildren() const
    {
        const QByteArray parent = QByteArray::number(process.processId());
        int count = 0;
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (!entry.front().isDigit())
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            const qsizetype open = text.indexOf('(');
            const qsizetype close = text.lastIndexOf(')');
            if (open < 0 || close < open)
                continue;
            const QList<QByteArray> fields = text.mid(close + 2).split(' ');
            if (fields.size() > 1 && fields.at(1) == parent && text.mid(open + 1, close - open - 1) == hostProgram)
                ++count;
        }
        return count;
    }

    bool logged;
    QTemporaryDir root;
    QString logPath;
    QProcess process;
    int port = 0;
};

class EchoServer
{
public:
    EchoServer()
    {
        process.setProgram(QCoreApplication::applicationFilePath());
        process.setArguments({QStringLiteral("--echo")});
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start();
        if (!process.waitForStarted() || !process.waitForReadyRead(10000))
            throw std::runtime_error("the echo server did not start");
        port = process.readLine().trimmed().toInt();
    }

    ~EchoServer()
    {
        process.kill();
        process.waitForFinished();
    }

    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)); }

private:
    QProcess process;
    int port = 0;
};

// Processes that only wait, as a busy machine has many: started by the benchmark and ended with this
// object, or with the benchmark however it ends.
class IdleProcesses
{
public:
    explicit IdleProcesses(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (;;)
                    pause();
            }
            if (pid < 0) {
                end();
                throw std::runtime_error("cannot start the idle processes");
            }
            pids.push_back(pid);
        }
    }
    ~IdleProcesses() { end(); }
    IdleProcesses(const IdleProcesses&) = delete;
    IdleProcesses& operator=(const IdleProcesses&) = delete;

private:
    void end()
    {
        for (const pid_t pid : pids)
            kill(pid, SIGKILL);
        for (const pid_t pid : pids)
            waitpid(pid, nullptr, 0);
        pids.clear();
    }

    std::vector<pid_t> pids;
};

int processCount()
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return int(std::count_if(entries.begin(), entries.end(), [](const QString& e) { return e.front().isDigit(); }));
}

double microseconds(qint64 ns)
{
    return double(ns) / 1000.0;
}

// Nearest rank.
qint64 percentile(std::vector<qint64> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto rank = std::max<std::size_t>(1, std::size_t(std::ceil(p * double(values.size()))));
    return values[rank - 1];
}

qint64 median(const std::vector<qint64>& values)
{
    return percentile(values, 0.5);
}

void printRow(const char* what, qint64 relay, qint64 bare)
{
    std::printf("  %-36s %12.1f %10.1f %9.1fx\n", what, microseconds(relay), microseconds(bare),
                double(relay) / double(std::max<qint64>(bare, 1)));
}

using Exchange = std::pair<QString, QString>;

// From open(): connected, then each reply of the exchanges in turn; then the connection is closed.
std::vector<qint64> timeConnection(const QString& name, const QUrl& url, const std::vector<Exchange>& exchanges)
{
    Page page(name);
    QElapsedTimer clock;
    clock.start();
    page.open(url);
    std::vector<qint64> times{clock.nsecsElapsed()};
    for (const auto& [request, wanted] : exchanges) {
        expect(name, page.exchange(request), wanted);
        times.push_back(clock.nsecsElapsed());
    }
    page.close();
    return times;
}

// concurrentPages pages open at once, each sending request as soon as it is connected: the time from
// the first open() to the last reply.
qint64 timeConcurrentPages(const QString& name, const QUrl& url, const QString& request, const QString& wanted)
{
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    int answered = 0;
    QString unexpected;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < concurrentPages; ++i) {
        sockets.push_back(std::make_unique<QWebSocket>());
        QWebSocket* socket = sockets.back().get();
        QObject::connect(socket, &QWebSocket::connected, socket,
                         [socket, request] { socket->sendTextMessage(request); });
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [&, wanted](const QString& text) {
            if (text == wanted)
                ++answered;
            else
                unexpected = text;
        });
        socket->open(url);
    }
    const bool all = waitUntil([&] { return answered == concurrentPages || !unexpected.isEmpty(); }, 60000);
    const qint64 elapsed = clock.nsecsElapsed();
    if (!unexpected.isEmpty())
        expect(name, unexpected, wanted);
    if (!all)
        throw std::runtime_error(
            QStringLiteral("%1: %2 of %3 pages answered").arg(name).arg(answered).arg(concurrentPages).toStdString());
    for (const auto& socket : sockets)
        socket->close();
    return elapsed;
}

qint64 timedExchange(Page& page, const QString& request, const QString& wanted)
{
    QElapsedTimer clock;
    clock.start();
    expect(QStringLiteral("reply"), page.exchange(request), wanted);
    return clock.nsecsElapsed();
}

qint64 columnMedian(const std::vector<std::vector<qint64>>& rows, std::size_t column)
{
    std::vector<qint64> values;
    for (const auto& row : rows)
        values.push_back(row.at(column));
    return median(values);
}

int runBenchmark(bool privateLoopback)
{
    // The log is needed only to learn the port where other programs may hold some of the tray's.
    const bool trayLogged = !privateLoopback;
    const QString binDir = qEnvironmentVariableIsSet("PENVORA_BIN_DIR")
                               ? qEnvironmentVariable("PENVORA_BIN_DIR")
                               : QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin"));
    EchoServer echo;
    Tray tray(binDir, trayLogged);
    const QString checkContext = call(QStringLiteral("CheckContext"), QStringLiteral("1"));
    const QString checkReply =
        QStringLiteral(R"j({"error":"","id":"1","method":"%1CheckContext","result":""})j").arg(methodPrefix);
    const QString createInstance = call(QStringLiteral("CreateInstance"), QStringLiteral("2"));
    const QString createReply =
        QStringLiteral(R"j({"error":null,"id":"2","method":"%1CreateInstance","result":null})j").arg(methodPrefix);

    // Each connection: connected, CheckContext answered by the tray, CreateInstance answered by the
    // host the tray started on CheckContext. The bare side echoes the same two messages.
    std::vector<std::vector<qint64>> relaySetUp, bareSetUp;
    for (int i = 0; i < connections; ++i) {
        bareSetUp.push_back(timeConnection(QStringLiteral("echo"), echo.url(),
                                           {{checkContext, checkContext}, {createInstance, createInstance}}));
        relaySetUp.push_back(timeConnection(QStringLiteral("relay"), tray.url(),
                                            {{checkContext, checkReply}, {createInstance, createReply}}));
        // The next connection starts only after this one's host has gone.
        tray.waitForHostsEnded(i + 1);
    }

    Page bare(QStringLiteral("echo"));
    bare.open(echo.url());
    Page page(QStringLiteral("relay"));
    page.open(tray.url());
    expect(QStringLiteral("CheckContext"), page.exchange(checkContext), checkReply);
    expect(QStringLiteral("CreateInstance"), page.exchange(createInstance), createReply);
    std::vector<qint64> relayTrips, bareTrips;
    for (int i = -warmUpTrips; i < roundTrips; ++i) {
        const QString id = QString::number(i + 100);
        const QString request = call(QStringLiteral("GetVersion"), id);
        const qint64 bareTime = timedExchange(bare, request, request);
        const qint64 relayTime = timedExchange(page, request, versionReply(id));
        if (i >= 0) {
            bareTrips.push_back(bareTime);
            relayTrips.push_back(relayTime);
        }
    }
    page.close();
    bare.close();
    tray.waitForHostsEnded(connections + 1);

    // An application that the tray knows no host for: it answers, then ends the connection, so the
    // figure is the tray's own work for each page (the same-user check included) and not host starts.
    const QString pageCheck =
        QStringLiteral(R"j({"method":"PenvoraBench.1.0.0.qt.QES.CheckContext","args":[],"id":"1"})j");
    const QString pageCheckReply =
        QStringLiteral(R"j({"error":"","id":"1","method":"PenvoraBench.1.0.0.qt.QES.CheckContext","result":""})j");
    std::vector<qint64> bareBursts, relayBursts;
    for (int i = 0; i < bursts; ++i) {
        bareBursts.push_back(timeConcurrentPages(QStringLiteral("echo"), echo.url(), pageCheck, pageCheck));
        relayBursts.push_back(timeConcurrentPages(QStringLiteral("relay"), tray.url(), pageCheck, pageCheckReply));
    }

    // The same-user check asks the kernel about the one connection, so the number of processes on the
    // machine should not show in the time to the CheckContext reply.
    const auto checkContextTimes = [&](int& processes) {
        processes = processCount();
        std::vector<std::vector<qint64>> relay, bare;
        for (int i = 0; i < connections; ++i) {
            bare.push_back(timeConnection(QStringLiteral("echo"), echo.url(), {{pageCheck, pageCheck}}));
            relay.push_back(timeConnection(QStringLiteral("relay"), tray.url(), {{pageCheck, pageCheckReply}}));
        }
        return std::pair{columnMedian(relay, 1), columnMedian(bare, 1)};
    };
    int processesBefore = 0;
    int processesWithIdle = 0;
    const auto [relayCheck, bareCheck] = checkContextTimes(processesBefore);
    std::pair<qint64, qint64> withIdle;
    {
        const IdleProcesses idle(idleProcesses);
        withIdle = checkContextTimes(processesWithIdle);
    }

    std::printf("page -> tray -> host -> page against a bare Qt WebSocket echo on 127.0.0.1 (%s, tray port %d)\n",
                privateLoopback ? "private network namespace" : "shared loopback", tray.url().port());
    std::printf(trayLogged ? "(the tray logs every message to its file, made to read the port it took; the host's "
                             "logging is off)\n"
                           : "(no log file: the tray's and the host's logging is off, as in a default install)\n");
    std::printf("  %-36s %12s %10s %10s\n", "", "relay us", "bare us", "ratio");
    std::printf("GetVersion round trip, %d each after %d unmeasured, taken in turn:\n", roundTrips, warmUpTrips);
    printRow("median", median(relayTrips), median(bareTrips));
    printRow("p99", percentile(relayTrips, 0.99), percentile(bareTrips, 0.99));
    std::printf("From open() to, median of %d connections (a new host each):\n", connections);
    printRow("connected", columnMedian(relaySetUp, 0), columnMedian(bareSetUp, 0));
    printRow("CheckContext reply / first echo", columnMedian(relaySetUp, 1), columnMedian(bareSetUp, 1));
    printRow("CreateInstance reply / second echo", columnMedian(relaySetUp, 2), columnMedian(bareSetUp, 2));
    std::printf("  (the CreateInstance reply includes the start of the host program, which the echo has not)\n");
    std::printf("%d pages connecting at once, from the first open() to the last CheckContext reply / echo,\n"
                "in %d bursts (target: under 200 ms in every burst):\n",
                concurrentPages, bursts);
    for (int i = 0; i < bursts; ++i) {
        const QByteArray burst = QStringLiteral("burst %1").arg(i + 1).toLatin1();
        printRow(burst.constData(), relayBursts[i], bareBursts[i]);
    }
    printRow("slowest burst", *std::max_element(relayBursts.begin(), relayBursts.end()),
             *std::max_element(bareBursts.begin(), bareBursts.end()));
    std::printf("From open() to the CheckContext reply / first echo, median of %d connections (no host):\n",
                connections);
    const QByteArray before = QStringLiteral("%1 processes on the machine").arg(processesBefore).toLatin1();
    const QByteArray more =
        QStringLiteral("%1 more idle, %2 in all").arg(idleProcesses).arg(processesWithIdle).toLatin1();
    printRow(before.constData(), relayCheck, bareCheck);
    printRow(more.constData(), withIdle.first, withIdle.second);
    return 0;
}

}

int main(int argc, char** argv)
{
    const bool echoServer = argc > 1 && qstrcmp(argv[1], "--echo") == 0;
    try {
        // Before any thread exists, so that every child lands in the namespace.
        const bool privateLoopback = !echoServer && enterPrivateLoopback();
        QCoreApplication app(argc, argv);
        return echoServer ? runEchoServer() : runBenchmark(privateLoopback);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_relay_roundtrip: %s\n", e.what());
        return 1;
    }
}
