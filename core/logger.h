#pragma once

#include "core/penvoraglobal.h"

#include <QIODevice>
#include <QMutex>
#include <QString>
#include <QtMessageHandler>

// Writes every Qt message of the process as one line of the program's log file, but only while that
// file exists: logging is switched on and off from outside by creating and renaming the file.
class PENVORA_EXPORT Logger
{
public:
    static void registerHandler(QString fileName);
    static void unregisterHandler();
    static QString getLogFileDir();
    static bool isEnabled();
    static void enableCertStoreLogging();
    static void disableCertStoreLogging();
    static void enableKeyChainLogging();
    static void disableKeyChainLogging();
    static void customMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    // A text from outside (a page's or a host's message) as a log line carries it: unchanged up to
    // loggedTextLimit bytes of UTF-8, else its first loggedTextLimit bytes (whole characters) and
    // " ... (N bytes)", N being its full size. Costs no copy of a long text.
    static QString limitedText(QStringView text);
    // The size of the text's UTF-8 form (QString::toUtf8, where a lone surrogate becomes one "?"),
    // counted without making it.
    static qsizetype utf8Size(QStringView text);
    static QString limitedText(const QByteArray& utf8);
    static constexpr qsizetype loggedTextLimit = 65536;

    static bool _registered;
    static QString _logFileName;
    static QString _logFileDir;
    static QString _logFileFullPath;
    static QString _certStoreLogFileFullPath;
    static QString _keyChainLogFileFullPath;
    static QMutex _mutex;
    // No text mode: every line ends in a single line feed on every platform.
    static constexpr QIODevice::OpenMode logFileOpenMode = QIODevice::WriteOnly | QIODevice::Append;

private:
    enum class CertStoreLogging { Unknown, On, Off };
    static void switchCertStoreLogging(bool on);
    static CertStoreLogging _certStoreLogging;
};
