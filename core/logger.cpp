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

}

// Branch-free, in blocks whose counts fit 32 bits, so that the compiler can vectorise it (a page's
// text may be hundreds of MiB): every unit takes one byte, one more from U+0080 and one more again
// from U+0800 outside the surrogates. Each half of a pair so takes two bytes, four together; a lone
// half takes one, for the "?".
qsizetype Logger::utf8Size(QStringView text)
{
    const char16_t* units = text.utf16();
    const qsizetype count = text.size();
    constexpr qsizetype block = 4096;
    qsizetype size = count;
    qsizetype surrogates = 0;
    for (qsizetype start = 0; start < count; start += block) {
        const qsizetype end = qMin(start + block, count);
        quint32 extra = 0;
        quint32 halves = 0;
        for (qsizetype i = start; i < end; ++i) {
            const quint16 c = units[i];
            const quint16 surrogate = quint16(c - 0xD800u) < 0x800u;
            extra += quint16(c >= 0x80u) + quint16(c >= 0x800u) - surrogate;
            halves += surrogate;
        }
        size += extra;
        surrogates += halves;
    }
    if (surrogates == 0)
        return size;
    for (qsizetype i = 0; i < count; ++i) {
        const char16_t c = units[i];
        if (QChar::isHighSurrogate(c) && i + 1 < count && QChar::isLowSurrogate(units[i + 1]))
            ++i;
        else if (QChar::isSurrogate(c))
            --size;
    }
    return size;
}

namespace {

QString withSize(const QByteArray& head, qsizetype size)
{
    return QString::fromUtf8(head) + QStringLiteral(" ... (%1 bytes)").arg(size);
}

// The first limit bytes of UTF-8, never the half of a character.
QByteArray utf8Head(const QByteArray& utf8, qsizetype limit)
{
    qsizetype end = limit;
    while (end > 0 && (uchar(utf8[end]) & 0xC0) == 0x80)
        --end;
    return utf8.left(end);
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

QString Logger::limitedText(QStringView text)
{
    // A character takes at least one byte, so the head never needs more characters than the limit.
    if (text.size() <= loggedTextLimit / 3)
        return text.toString();
    const qsizetype size = Logger::utf8Size(text);
    if (size <= loggedTextLimit)
        return text.toString();
    return withSize(utf8Head(text.left(loggedTextLimit + 1).toUtf8(), loggedTextLimit), size);
}

QString Logger::limitedText(const QByteArray& utf8)
{
    if (utf8.size() <= loggedTextLimit)
        return QString::fromUtf8(utf8);
    return withSize(utf8Head(utf8.left(loggedTextLimit + 1), loggedTextLimit), utf8.size());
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
