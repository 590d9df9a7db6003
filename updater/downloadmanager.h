#pragma once

#include "core/penvoraglobal.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkReply;
class QSslError;

// Fetches the update files one request at a time, checks each data file's detached signature and
// saves the installer into a fresh private temporary folder.
class PENVORA_EXPORT DownloadManager : public QObject
{
    Q_OBJECT

public:
    enum HTTPRequest { DataRequest = 0, SignatureRequest = 1 };

    DownloadManager();

    void sendHttpRequest(const QUrl& url, HTTPRequest kind);

    const QByteArray& data() const;
    const QString& fileName() const;
    const QString& downloadingFile() const;
    QNetworkAccessManager* accessManager();

    static bool isSecureRedirect(const QUrl& oldUrl, const QUrl& newUrl);
    // The installer's path in the emptied folder "tarnwick/penvora" under the temporary directory;
    // empty when that folder cannot be made private to the user.
    QString saveFileName(const QUrl& url);
    bool saveToDisk(const QString& path);
    bool saveFile();
    // Why the last save failed, as its warning said; empty after a save that succeeded.
    const QString& saveError() const;

Q_SIGNALS:
    void downloadDataFinished();
    void downloadProgress(qint64 downloaded, qint64 totalBytes);
    void dataVerified();
    void verificationFailure();
    void downloadFailure();

public Q_SLOTS:
    void downloadFinished(QNetworkReply* reply);
    void signatureRead(QNetworkReply* reply);
    void onSslErrors(QNetworkReply* reply, const QList<QSslError>& errors);

private:
    // Common end of both reply handlers: true when the reply was redirected and handled here.
    bool followRedirect(QNetworkReply* reply, HTTPRequest kind);
    void saveFailed(const QString& reason);

    QNetworkAccessManager _accessManager;
    QByteArray _data;
    QString _fileName;
    QString _downloadingFile;
    QString _saveError;
};
