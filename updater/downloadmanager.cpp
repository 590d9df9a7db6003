/*
 * Downloads an update file into memory, checks it against a separately downloaded signature and
 * writes it to a private temporary folder. A DataRequest ends in downloadFinished, which fills
 * _data and _fileName; a SignatureRequest ends in signatureRead, which verifies _data; saveFile
 * then builds a path from the URL in _fileName and writes _data there. The steps share these
 * members, so the order is data, signature, save, with one request at a time. The outcome of each
 * request is reported by signals, that of a save by the return value and saveError().
 */
#include "updater/downloadmanager.h"
#include "updater/dgst.h"
#include "updater/platform/privatefolder.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>

namespace {

const QString kSaveFolder = QStringLiteral("tarnwick/penvora");

QString afterLastSlash(const QString& text)
{
    // Without a slash lastIndexOf gives -1, so the whole text is returned; a text ending in a
    // slash gives an empty string.
    return text.mid(text.lastIndexOf(QLatin1Char('/')) + 1);
}

// The name comes from the server's URL; it must stay a plain file name inside the save folder.
bool isPlainFileName(const QString& name)
{
    // The backslash counts too, because it separates folders on Windows: a decoded name such as
    // "..\setup.exe" is refused.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

// Removes a folder left by an earlier run; a link is removed itself, never what it points to.
void removeOldFolder(const QString& path)
{
    // The link test comes first because exists() follows links: it would miss a dangling one, and
    // a recursive removal would work on the target's contents.
    const QFileInfo info(path);
    if (info.isSymLink())
        QFile::remove(path);
    else if (info.exists())
        QDir(path).removeRecursively();
}

}

DownloadManager::DownloadManager() = default;

void DownloadManager::sendHttpRequest(const QUrl& url, HTTPRequest kind)
{
    qInfo().noquote() << QStringLiteral("Ready to download ") + url.toString();
    _downloadingFile = afterLastSlash(url.toString());
    QNetworkRequest request(url);
    // Under this policy Qt follows redirects itself, except from https to http. followRedirect
    // handles a target still set on the finished reply.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The signal belongs to the manager, not to one reply, so the slot is connected for a single
    // request and disconnects itself when it runs. An overlapping request would have its reply
    // delivered to the wrong slot as well.
    if (kind == DataRequest)
        connect(&_accessManager, &QNetworkAccessManager::finished, this, &DownloadManager::downloadFinished,
                Qt::QueuedConnection);
    else
        connect(&_accessManager, &QNetworkAccessManager::finished, this, &DownloadManager::signatureRead,
                Qt::QueuedConnection);
    // This connection is never undone, so UniqueConnection keeps repeated requests from logging
    // each error several times.
    connect(&_accessManager, &QNetworkAccessManager::sslErrors, this, &DownloadManager::onSslErrors,
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection));
    QNetworkReply* reply = _accessManager.get(request);
    connect(reply, &QNetworkReply::downloadProgress, this, &DownloadManager::downloadProgress);
}

const QByteArray& DownloadManager::data() const
{
    return _data;
}

const QString& DownloadManager::fileName() const
{
    return _fileName;
}

const QString& DownloadManager::downloadingFile() const
{
    return _downloadingFile;
}

QNetworkAccessManager* DownloadManager::accessManager()
{
    return &_accessManager;
}

void DownloadManager::downloadFinished(QNetworkReply* reply)
{
    qInfo() << "Download finished";
    // Must come before followRedirect, which may connect this same slot again for the new request.
    // Left connected, it would also receive the signature's reply.
    disconnect(&_accessManager, &QNetworkAccessManager::finished, this, &DownloadManager::downloadFinished);
    disconnect(reply, &QNetworkReply::downloadProgress, this, &DownloadManager::downloadProgress);
    if (!followRedirect(reply, DataRequest)) {
        // Holds the final URL for now; saveFile takes the file name from it, and saveToDisk later
        // replaces it with the path on disk.
        _fileName = reply->url().toString();
        if (reply->error() != QNetworkReply::NoError) {
            qWarning().noquote() << QStringLiteral("Download of ") + _fileName + QStringLiteral(" failed: ")
                                        + reply->errorString();
            Q_EMIT downloadFailure();
        } else {
            _data = reply->readAll();
            Q_EMIT downloadDataFinished();
        }
    }
    reply->deleteLater();
}

void DownloadManager::signatureRead(QNetworkReply* reply)
{
    qInfo() << "Downloading of signature finished";
    disconnect(&_accessManager, &QNetworkAccessManager::finished, this, &DownloadManager::signatureRead);
    disconnect(reply, &QNetworkReply::downloadProgress, this, &DownloadManager::downloadProgress);
    if (!followRedirect(reply, SignatureRequest)) {
        if (reply->error() != QNetworkReply::NoError) {
            qWarning().noquote() << QStringLiteral("Download of ") + reply->url().toString()
                                        + QStringLiteral(" failed: ") + reply->errorString();
            Q_EMIT downloadFailure();
        } else {
            // The signature is sent as hex text. fromHex skips other characters, so "0aff"
            // followed by a newline still gives the two bytes 0a and ff.
            const QByteArray signature = QByteArray::fromHex(reply->readAll());
            if (dgst().verify(_data, signature))
                Q_EMIT dataVerified();
            else
                Q_EMIT verificationFailure();
        }
    }
    reply->deleteLater();
}

// Returns true whenever the reply carried a redirect target, even a refused one. The failure has
// then been signalled already, so the caller must not report the reply again.
bool DownloadManager::followRedirect(QNetworkReply* reply, HTTPRequest kind)
{
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (target.isEmpty())
        return false;
    if (isSecureRedirect(reply->url(), target)) {
        sendHttpRequest(target, kind);
    } else {
        qWarning().noquote() << QStringLiteral("Redirect is insecure.\nOld url: ") + reply->url().toString()
                                    + QStringLiteral("\nRedirected to: ") + target.toString();
        Q_EMIT downloadFailure();
    }
    return true;
}

// Only logs. Since ignoreSslErrors is not called, the request fails and its finished handler emits
// downloadFailure.
void DownloadManager::onSslErrors(QNetworkReply* reply, const QList<QSslError>& errors)
{
    for (const QSslError& error : errors)
        qWarning().noquote() << QStringLiteral("On ") + reply->url().toString()
                                    + QStringLiteral(" manager get SSL error -") + error.errorString();
}

bool DownloadManager::isSecureRedirect(const QUrl& oldUrl, const QUrl& newUrl)
{
    return !(oldUrl.scheme() == QLatin1String("https") && newUrl.scheme() == QLatin1String("http"));
}

// Returns an empty string on failure, with the reason kept in _saveError.
QString DownloadManager::saveFileName(const QUrl& url)
{
    QString base = QDir::tempPath();
    if (!QFileInfo(base).isDir())
        base = QDir::currentPath();
    QString name = afterLastSlash(url.path(QUrl::FullyDecoded));
    if (!isPlainFileName(name))
        name = QStringLiteral("Penvora");
    // With base /tmp, parent is /tmp plus the first part of kSaveFolder, and folder adds the
    // second. The parent is made first, so the old folder is removed and made anew below a folder
    // that makePrivateFolder has accepted. Files from an earlier run are gone before the new one
    // is written.
    const QString parent = base + QStringLiteral("/") + kSaveFolder.section(QLatin1Char('/'), 0, 0);
    const QString folder = base + QStringLiteral("/") + kSaveFolder;
    QString errorText;
    if (!platform::makePrivateFolder(parent, errorText)) {
        saveFailed(QStringLiteral("Temporary folder ") + parent + QStringLiteral(" is unusable: ") + errorText);
        return QString();
    }
    removeOldFolder(folder);
    if (!platform::makePrivateFolder(folder, errorText)) {
        saveFailed(QStringLiteral("Temporary folder ") + folder + QStringLiteral(" is unusable: ") + errorText);
        return QString();
    }
    return folder + QStringLiteral("/") + name;
}

bool DownloadManager::saveToDisk(const QString& path)
{
    // Cleared up front so that a failed save leaves fileName() empty.
    _fileName.clear();
    _saveError.clear();
    qInfo().noquote() << QStringLiteral("Saving file: ") + QFileInfo(path).absoluteFilePath();
    QFile file(path);
    // Unbuffered: a full disk fails the write itself, with the system's reason.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        saveFailed(QStringLiteral("Could not open ") + path + QStringLiteral(" for writing: ") + file.errorString());
        return false;
    }
    // A short write would leave a truncated installer behind a successful save. A write that stops
    // short says nothing; the next one fails with the reason.
    qint64 written = 0;
    // Of 100 bytes, a first write that takes 60 makes the next one start at offset 60 and ask for
    // 40. The break skips the increment, so a result of -1 never alters written.
    for (qint64 step = 0; written < _data.size(); written += step) {
        step = file.write(_data.constData() + written, _data.size() - written);
        if (step <= 0)
            break;
    }
    if (written != _data.size() || !file.flush()) {
        // The reason is read before remove(), which closes the file and can change its error.
        saveFailed(QStringLiteral("Could not write ") + path + QStringLiteral(": ") + file.errorString());
        file.remove();
        return false;
    }
    file.close();
    // Reached only after a complete write. Dropping _data frees the memory, so another check or
    // save needs a new download.
    _fileName = path;
    _data.clear();
    return true;
}

void DownloadManager::saveFailed(const QString& reason)
{
    qWarning().noquote() << reason;
    _saveError = reason;
}

const QString& DownloadManager::saveError() const
{
    return _saveError;
}

bool DownloadManager::saveFile()
{
    qInfo() << "Saving downloaded data";
    _saveError.clear();
    // Expects _fileName to hold the URL from downloadFinished. The name is worked out before
    // saveToDisk clears that member.
    const QString name = saveFileName(QUrl(_fileName, QUrl::TolerantMode));
    if (name.isEmpty()) {
        _fileName.clear();
        return false;
    }
    const bool saved = saveToDisk(name);
    if (saved)
        qInfo() << "Download succeeded";
    return saved;
}
