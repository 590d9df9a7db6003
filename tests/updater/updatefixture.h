#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// Real peers of the updater tests: a loopback Python update server, openssl signatures made with the
// build's development key, a TLS certificate for the loopback names and the configuration file.
namespace updatefixture {

class UpdateServer
{
public:
    ~UpdateServer();
    // Serves root over HTTP, or over HTTPS with the given certificate and key.
    bool start(const QString& root, const QString& certificate = QString(), const QString& key = QString());
    QString url(const QString& path, const QString& host = QStringLiteral("127.0.0.1")) const;
    QStringList requests() const;
    QString redirectsFile() const;

private:
    QProcess _process;
    QString _root;
    QString _log;
    QString _scheme;
    quint16 _port = 0;
};

// A squid proxy on a free loopback port that demands basic authentication and knows no user.
class AuthenticatingProxy
{
public:
    ~AuthenticatingProxy();
    // folder must be reachable by the user squid runs as; the proxy keeps its files there.
    bool start(const QString& folder);
    QString url() const;

private:
    bool listensOnNewPort(const QString& squid, const QString& folder);
    void removeSegments() const;

    QProcess _process;
    QString _serviceName;
    quint16 _port = 0;
};

// Private key of the development build; empty when a release key is built in.
QString signingKey();
// The detached signature of data by openssl with the signing key, as raw bytes; extra options such
// as another digest or padding go to openssl dgst.
QByteArray sign(const QByteArray& data, const QStringList& options = QStringList());
// A self-signed certificate for 127.0.0.1 and localhost, trusted by the process from then on.
bool makeTrustedCertificate(const QString& folder, QString& certificate, QString& key);
// Gives the test a private temporary directory (folder/tmp), folder/work as working directory and no
// proxy from the environment.
bool isolate(const QString& folder);
bool writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);
// Writes a signed file and its ".sig" (hex) into folder.
bool writeSigned(const QString& folder, const QString& name, const QByteArray& bytes);
// Penvora.conf in folder, naming the version file, the installed version and the installer.
bool writeConfig(const QString& folder, const QString& url, const QString& version, const QString& downloadUrl);
// Maps request paths of the server to redirect targets.
bool writeRedirects(const UpdateServer& server, const QList<QPair<QString, QString>>& redirects);
QByteArray versionFile(const QString& version, const QString& url = QStringLiteral("https://www.example.com/penvora"));

}
