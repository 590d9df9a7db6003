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
