/*
 * Runs openssl, python3 and squid as child processes for the updater tests and writes the files
 * that the tests work with. The server and the proxy settle their port while starting, so their
 * addresses hold only after start() has returned true, and their destructors end the children.
 * writeSigned() builds on sign(), which uses the key named by signingKey(), and writeRedirects()
 * needs a server that knows its root from start(). Failures come back as false or as empty data.
 */
#include "tests/updater/updatefixture.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QJsonDocument>
#include <QCoreApplication>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>

#include <pwd.h>
#include <unistd.h>

namespace updatefixture {

namespace {

bool runOpenSsl(const QStringList& arguments)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments);
    // waitForFinished() also returns false when the program could not be started, so one test
    // covers a missing openssl and a timeout. The exit code counts only after a normal exit.
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        qWarning().noquote() << "openssl" << arguments.join(QLatin1Char(' '))
                             << "failed:" << openssl.readAllStandardError();
        return false;
    }
    return true;
}

}

UpdateServer::~UpdateServer()
{
    if (_process.state() != QProcess::NotRunning) {
        _process.kill();
        _process.waitForFinished(5000);
    }
}

bool UpdateServer::start(const QString& root, const QString& certificate, const QString& key)
{
    _root = root;
    _log = root + QStringLiteral("/../requests-") + QFileInfo(root).fileName() + QStringLiteral(".log");
    _scheme = certificate.isEmpty() ? QStringLiteral("http") : QStringLiteral("https");
    QStringList arguments{testsupport::sourceDir() + QStringLiteral("/tests/updater/updateserver.py"),
                          QStringLiteral("--root"), root, QStringLiteral("--log"), _log};
    if (!certificate.isEmpty())
        arguments << QStringLiteral("--cert") << certificate << QStringLiteral("--key") << key;
    // Only the error output is passed on to the test's own. Standard output must stay readable
    // here, because the port is read from it below.
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process.start(QStringLiteral("python3"), arguments);
    if (!_process.waitForStarted(10000))
        return false;
    // Waits for a complete line, since a first read could hold just some of the digits. The ten
    // seconds apply to each wait, and a child that ends early also makes start() fail.
    while (!_process.canReadLine()) {
        if (!_process.waitForReadyRead(10000))
            return false;
    }
    // Text that is not a number converts to 0, which is why 0 stands for a failed start.
    _port = static_cast<quint16>(_process.readLine().trimmed().toUInt());
    return _port != 0;
}

QString UpdateServer::url(const QString& path, const QString& host) const
{
    // The path needs its own leading slash, as none is added. It is filled in last, so a percent
    // sequence in it such as %20 is not taken for a placeholder.
    return QStringLiteral("%1://%2:%3%4").arg(_scheme, host).arg(_port).arg(path);
}

QStringList UpdateServer::requests() const
{
    QFile file(_log);
    if (!file.open(QIODevice::ReadOnly))
        return QStringList();
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString UpdateServer::redirectsFile() const
{
    return _root + QStringLiteral("/redirects.json");
}

AuthenticatingProxy::~AuthenticatingProxy()
{
    if (_process.state() != QProcess::NotRunning) {
        // terminate() gives squid the chance to end by itself and tidy up; kill() follows only
        // after ten seconds without success.
        _process.terminate();
        if (!_process.waitForFinished(10000)) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }
    // A squid that had to be killed leaves its shared memory behind.
    removeSegments();
}

bool AuthenticatingProxy::start(const QString& folder)
{
    const QString squid = QStandardPaths::findExecutable(QStringLiteral("squid"), {QStringLiteral("/usr/sbin")});
    if (squid.isEmpty())
        return false;
    // The process id keeps test programs that run side by side apart: process 4711 gets
    // penvoratest4711, and removeSegments() then deletes only files whose names start with that
    // and a hyphen.
    _serviceName = QStringLiteral("penvoratest%1").arg(QCoreApplication::applicationPid());
    // squid refuses to keep root rights and drops to its own user, which must reach the folder.
    if (geteuid() == 0) {
        const passwd* proxyUser = getpwnam("proxy");
        if (!proxyUser || chown(QFile::encodeName(folder).constData(), proxyUser->pw_uid, proxyUser->pw_gid) != 0)
            return false;
    }
    // The basic authentication helper checks logins against this file. As it is empty no login can
    // succeed, and the access rules let only authenticated requests through.
    if (!writeFile(folder + QStringLiteral("/passwd"), QByteArray()))
        return false;
    // The port is free when the kernel names it, but another program may bind it before squid does;
    // squid then ends, and a new port is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A squid that ran into the time limit of listensOnNewPort() is still running, and a
        // QProcess cannot be started twice, so no further port is tried.
        if (_process.state() != QProcess::NotRunning)
            return false;
        if (listensOnNewPort(squid, folder))
            return true;
    }
    return false;
}

bool AuthenticatingProxy::listensOnNewPort(const QString& squid, const QString& folder)
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return false;
    _port = probe.serverPort();
    // The probe has to let go of the port before squid starts, or squid could not bind it.
    probe.close();
    QString text = QStringLiteral("http_port 127.0.0.1:%1\n"
                                  "pid_filename %2/squid.pid\n"
                                  "cache_log %2/cache.log\n"
                                  "access_log none\n"
                                  "cache deny all\n"
                                  "coredump_dir %2\n"
                                  "netdb_filename none\n"
                                  "shutdown_lifetime 0 seconds\n"
                                  "auth_param basic program /usr/lib/squid/basic_ncsa_auth %2/passwd\n"
                                  "auth_param basic realm penvora-test\n"
                                  "acl authenticated proxy_auth REQUIRED\n"
                                  "http_access allow authenticated\n"
                                  "http_access deny all\n")
                       .arg(_port)
                       .arg(folder);
    if (geteuid() == 0)
        text += QStringLiteral("cache_effective_user proxy\n");
    const QString log = folder + QStringLiteral("/cache.log");
    // An old log could already hold the accepting line for this very port and report a squid that
    // is not listening yet.
    QFile::remove(log);
    if (!writeFile(folder + QStringLiteral("/squid.conf"), text.toUtf8()))
        return false;
    _process.setProcessChannelMode(QProcess::ForwardedChannels);
    // With -N squid stays in the foreground, so _process is squid itself and the destructor's
    // signals reach it.
    _process.start(squid, {QStringLiteral("-N"), QStringLiteral("-n"), _serviceName, QStringLiteral("-f"),
                           folder + QStringLiteral("/squid.conf")});
    if (!_process.waitForStarted(10000))
        return false;
    // Its log names the port it listens on; a connection alone could reach another program that took it.
    const QString accepting = QStringLiteral("Accepting HTTP Socket connections at ");
    // The spaces on both sides belong to the match: without the last one, port 3128 would also be
    // found in a line about port 31280.
    const QString own = QStringLiteral(" local=127.0.0.1:%1 ").arg(_port);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000) {
        QFile file(log);
        if (file.open(QIODevice::ReadOnly)) {
            for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
                if (line.contains(accepting) && line.contains(own))
                    return true;
            }
        }
        // Serves as the pause between two looks at the log and notices a squid that has ended, for
        // which start() then tries another port.
        if (_process.waitForFinished(100)) {
            removeSegments();
            return false;
        }
    }
    return false;
}

void AuthenticatingProxy::removeSegments() const
{
    const QDir shm(QStringLiteral("/dev/shm"));
    for (const QString& name : shm.entryList({_serviceName + QStringLiteral("-*")}, QDir::Files))
        QFile::remove(shm.filePath(name));
}

QString AuthenticatingProxy::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(_port);
}

QString signingKey()
{
    return qEnvironmentVariable("PENVORA_UPDATE_SIGNING_KEY");
}

QByteArray sign(const QByteArray& data, const QStringList& options)
{
    QTemporaryFile input;
    QTemporaryFile output;
    if (!input.open() || !output.open())
        return QByteArray();
    input.write(data);
    // openssl opens the file by its name, so bytes still in the write buffer would be missing from
    // what it signs.
    input.flush();
    QStringList arguments{QStringLiteral("dgst")};
    // Options replace -sha256 instead of adding to it; a caller who passes only a padding names no
    // digest.
    arguments << (options.isEmpty() ? QStringList{QStringLiteral("-sha256")} : options);
    arguments << QStringLiteral("-sign") << signingKey() << QStringLiteral("-out") << output.fileName()
              << input.fileName();
    if (!runOpenSsl(arguments))
        return QByteArray();
    QFile result(output.fileName());
    return result.open(QIODevice::ReadOnly) ? result.readAll() : QByteArray();
}

bool makeTrustedCertificate(const QString& folder, QString& certificate, QString& key)
{
    // Both paths are set before openssl runs, so the caller's strings are changed even when the
    // call fails.
    certificate = folder + QStringLiteral("/tls-cert.pem");
    key = folder + QStringLiteral("/tls-key.pem");
    if (!runOpenSsl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                     QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"),
                     QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                     QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1"), QStringLiteral("-keyout"), key,
                     QStringLiteral("-out"), certificate}))
        return false;
    const QList<QSslCertificate> trusted = QSslCertificate::fromPath(certificate);
    if (trusted.isEmpty())
        return false;
    // Sockets take the default configuration when they are created, so this must run before the
    // connections that are to trust the certificate. The authorities already configured are kept.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(trusted);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}

bool isolate(const QString& folder)
{
    const QString tmp = folder + QStringLiteral("/tmp");
    const QString work = folder + QStringLiteral("/work");
    if (!QDir().mkpath(tmp) || !QDir().mkpath(work))
        return false;
    // Qt takes its temporary folder from TMPDIR, so the files of sign() land here too, and child
    // processes inherit the setting. A relative folder would lose its meaning once the working
    // directory changes below.
    qputenv("TMPDIR", QFile::encodeName(tmp));
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        qunsetenv(name);
    return QDir::setCurrent(work);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as failure. The parent folder must exist, since opening a file does not
    // create it.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool writeSigned(const QString& folder, const QString& name, const QByteArray& bytes)
{
    // Signing comes first, so a failure there leaves the folder untouched. The signature is stored
    // as hex text: the bytes 0A FF become "0aff".
    const QByteArray signature = sign(bytes);
    return !signature.isEmpty() && writeFile(folder + QLatin1Char('/') + name, bytes)
           && writeFile(folder + QLatin1Char('/') + name + QStringLiteral(".sig"), signature.toHex());
}

bool writeConfig(const QString& folder, const QString& url, const QString& version, const QString& downloadUrl)
{
    // Both addresses are escaped because an ampersand in a query would break the XML; the version
    // goes in as it is.
    const QString text =
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Config>\n"
            "  <PenvoraTray><CheckUser>true</CheckUser></PenvoraTray>\n"
            "  <PenvoraUpdater><Url>%1</Url><Version>%2</Version><DownloadUrl>%3</DownloadUrl></PenvoraUpdater>\n"
            "</Config>\n")
            .arg(url.toHtmlEscaped(), version, downloadUrl.toHtmlEscaped());
    return writeFile(folder + QStringLiteral("/Penvora.conf"), text.toUtf8());
}

bool writeRedirects(const UpdateServer& server, const QList<QPair<QString, QString>>& redirects)
{
    // A path given twice keeps its last target, and each call replaces the whole file, dropping
    // earlier redirects.
    QJsonObject map;
    for (const auto& redirect : redirects)
        map.insert(redirect.first, redirect.second);
    return writeFile(server.redirectsFile(), QJsonDocument(map).toJson());
}

QByteArray versionFile(const QString& version, const QString& url)
{
    // The notice holds escaped bold tags, which an XML parser hands on as text and not as child
    // elements. Neither argument is escaped here, so both must already be valid XML text.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Penvora>\n  <url>%1</url>\n"
                          "  <version>%2</version>\n  <notice><en>New &lt;b&gt;features&lt;/b&gt;</en></notice>\n"
                          "</Penvora>\n")
        .arg(url, version)
        .toUtf8();
}

}
