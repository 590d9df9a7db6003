#include "core/logger.h"
#include "core/penvoradir.h"
#include "core/platform/coreplatform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// The sum of the eight 16-bit lanes.
qsizetype laneSum(__m128i lanes)
{
    alignas(16) qint32 pairs[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(pairs), _mm_madd_epi16(lanes, _mm_set1_epi16(1)));
    return qsizetype(pairs[0]) + pairs[1] + pairs[2] + pairs[3];
}
#endif

}

// Every unit takes one byte, one more from U+0080 and one more again from U+0800 outside the
// surrogates. Each half of a pair so takes two bytes, four together; a lone half takes one, for the
// "?". Eight units at a time where the processor has SSE2: a page's text may be hundreds of MiB.
qsizetype Logger::utf8Size(QStringView text)
{
    const char16_t* units = text.utf16();
    const qsizetype count = text.size();
    qsizetype size = count;
    qsizetype surrogates = 0;
    // Where the first block or unit with a surrogate starts: the pairs are told from lone halves from
    // there on.
    qsizetype firstSurrogate = count;
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i top9 = _mm_set1_epi16(short(0xFF80));
    const __m128i top5 = _mm_set1_epi16(short(0xF800));
    const __m128i surrogate = _mm_set1_epi16(short(0xD800));
    // Each lane counts -1 per unit below U+0080, below U+0800 and per surrogate: 8192 rounds stay
    // within 16 bits.
    constexpr qsizetype blockRounds = 8192;
    while (count - i >= 8) {
        const qsizetype from = i;
        const qsizetype end = i + 8 * qMin(blockRounds, (count - i) / 8);
        __m128i below80 = zero;
        __m128i below800 = zero;
        __m128i halves = zero;
        for (; i < end; i += 8) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
            const __m128i head = _mm_and_si128(c, top5);
            below80 = _mm_add_epi16(below80, _mm_cmpeq_epi16(_mm_and_si128(c, top9), zero));
            below800 = _mm_add_epi16(below800, _mm_cmpeq_epi16(head, zero));
            halves = _mm_add_epi16(halves, _mm_cmpeq_epi16(head, surrogate));
        }
        const qsizetype blockHalves = -laneSum(halves);
        size += 2 * (end - from) + laneSum(below80) + laneSum(below800) - blockHalves;
        if (blockHalves > 0 && surrogates == 0)
            firstSurrogate = from;
        surrogates += blockHalves;
    }
#endif
    for (; i < count; ++i) {
        const char16_t c = units[i];
        const bool half = QChar::isSurrogate(c);
        size += (c >= 0x80u) + (c >= 0x800u) - half;
        if (half && surrogates == 0)
            firstSurrogate = i;
        surrogates += half;
    }
    for (qsizetype at = firstSurrogate, seen = 0; at < count && seen < surrogates; ++at) {
        const char16_t c = units[at];
        if (QChar::isHighSurrogate(c) && at + 1 < count && QChar::isLowSurrogate(units[at + 1])) {
            ++at;
            seen += 2;
        } else if (QChar::isSurrogate(c)) {
            --size;
            ++seen;
        }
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
