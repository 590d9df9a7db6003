#include "core/logger.h"
#include "core/penvoradir.h"
#include "core/platform/coreplatform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cstdlib>

namespace {

const char* const kCertStoreLogVariable = "LUMTREE11_LOG_FILE_PATH";

QChar typeLetter(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QLatin1Char('D');
    case QtWarningMsg:
        return QLatin1Char('W');
    case QtCriticalMsg:
        return QLatin1Char('C');
    case QtFatalMsg:
        return QLatin1Char('F');
    case QtInfoMsg:
        return QLatin1Char('I');
    }
    return QLatin1Char('?');
}

QString inLogDir(const QString& fileName)
{
    return QDir::cleanPath(Logger::_logFileDir) + platform::runtimeSeparator() + fileName;
}

}

bool Logger::_registered = false;
QString Logger::_logFileName;
QString Logger::_logFileDir;
QString Logger::_logFileFullPath;
QString Logger::_certStoreLogFileFullPath;
QString Logger::_keyChainLogFileFullPath;
QMutex Logger::_mutex;
Logger::CertStoreLogging Logger::_certStoreLogging = Logger::CertStoreLogging::Unknown;

void Logger::registerHandler(QString fileName)
{
    _registered = true;
    _certStoreLogging = CertStoreLogging::Unknown;
    _logFileName = fileName;
    _logFileDir = getLogFileDir();
    _logFileFullPath = inLogDir(_logFileName);
    _certStoreLogFileFullPath = inLogDir(QStringLiteral("CertStoreLog.txt"));
    _keyChainLogFileFullPath = inLogDir(QStringLiteral("KeyChainLog.txt"));
    qInstallMessageHandler(customMessageHandler);
}

void Logger::unregisterHandler()
{
    _registered = false;
    qInstallMessageHandler(nullptr);
}

QString Logger::getLogFileDir()
{
    return PenvoraDir::runtime() + QStringLiteral("Logs") + platform::runtimeSeparator();
}

bool Logger::isEnabled()
{
    return _registered && platform::isRegularFile(_logFileFullPath);
}

void Logger::enableCertStoreLogging()
{
    if (!qEnvironmentVariableIsSet(kCertStoreLogVariable))
        qputenv(kCertStoreLogVariable, _certStoreLogFileFullPath.toUtf8());
}

void Logger::disableCertStoreLogging()
{
    if (qEnvironmentVariableIsSet(kCertStoreLogVariable))
        qunsetenv(kCertStoreLogVariable);
}

void Logger::enableKeyChainLogging() { }

void Logger::disableKeyChainLogging() { }

// The module reads the variable from other threads, so it is changed only when logging switches, under
// the lock, not at every line.
void Logger::switchCertStoreLogging(bool on)
{
    QMutexLocker lock(&_mutex);
    const CertStoreLogging wanted = on ? CertStoreLogging::On : CertStoreLogging::Off;
    if (wanted == _certStoreLogging)
        return;
    _certStoreLogging = wanted;
    if (on)
        enableCertStoreLogging();
    else
        disableCertStoreLogging();
}

void Logger::customMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    try {
        if (!isEnabled()) {
            switchCertStoreLogging(false);
            return;
        }
        switchCertStoreLogging(true);

        // Concatenated, not arg()-filled: a message may itself contain "%1".
        const QString separator = QStringLiteral(" - ");
        const QString line = QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + separator
                             + QString::number(QCoreApplication::applicationPid()) + separator
                             + QString::number(platform::currentThreadId()) + separator + typeLetter(type) + separator
                             + message + QStringLiteral(" - at ") + QString::fromUtf8(context.function)
                             + QStringLiteral(" in ") + QString::fromUtf8(context.file) + QStringLiteral(" line ")
                             + QString::number(context.line);

        QMutexLocker lock(&_mutex);
        QFile file(_logFileFullPath);
        if (file.open(Logger::logFileOpenMode)) {
            QTextStream stream(&file);
            stream.setEncoding(QStringConverter::Utf8);
            stream << line << '\n';
            stream.flush();
        }
        file.close();
        if (type == QtFatalMsg)
            std::abort();
    } catch (...) {
    }
}
