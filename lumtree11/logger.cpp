/*
 * Writes the module's log and reports the logger's own failures to standard error. The first init
 * creates the mutex, reads the path from the environment and opens the file; its outcome is kept
 * for later calls. writeLogLine finds the module's logger and passes the line to write, which
 * drops it when no file is open. Logging is optional: without a path init still succeeds, but a
 * path that cannot be used makes it fail.
 */
#include "lumtree11/logger.h"

#include "lumtree11/platform/logsupport.h"

#include <new>

namespace lumtree11 {

namespace {

constexpr const char* logPathVariable = "LUMTREE11_LOG_FILE_PATH";
constexpr const char* moduleName = "Lumtree11";
constexpr const char* moduleVersion = "1.8";

char levelLetter(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return 'D';
    case LogLevel::Info:
        return 'I';
    case LogLevel::Notice:
        return 'N';
    case LogLevel::Error:
        return 'E';
    case LogLevel::Alert:
        return 'A';
    }
    // Reached only by a value cast from outside the enumeration.
    return '?';
}

}

Logger::Logger() = default;

Logger::~Logger()
{
    if (_file) {
        platform::closeLogFile(_file);
        _file = nullptr;
    }
    delete[] _path;
    _path = nullptr;
    _mutex.destroy();
    _initAttempted = false;
    _initSucceeded = false;
}

bool Logger::init()
{
    // Callers may come from several threads at once; each must see the one outcome.
    std::call_once(_initOnce, [this] { _initSucceeded = initOnce(); });
    return _initSucceeded;
}

bool Logger::initOnce()
{
    _initAttempted = true;
    if (!_mutex.create()) {
        // Goes to standard error because no log file is open yet.
        reportToStandardError(LUMTREE11_SOURCE_FILE, "Logger::init", __LINE__, "Unable to create logging mutex");
        return false;
    }
    readEnvVar();
    // No path means no log, which counts as success: _file stays null and write then ignores each
    // line.
    if (!_path || _path[0] == '\0')
        return true;
    // Quotes typed around the value become part of it and would be taken as part of the file name.
    if (_path[0] == '"' || _path[0] == '\'') {
        reportToStandardError(LUMTREE11_SOURCE_FILE, "Logger::init", __LINE__,
                              "Value of %s environment variable needs to be provided without enclosing quotes",
                              logPathVariable);
        return false;
    }
    _file = platform::openLogFile(_path);
    if (!_file) {
        reportToStandardError(LUMTREE11_SOURCE_FILE, "Logger::init", __LINE__, "Unable to open file %s", _path);
        return false;
    }
    // Set here ahead of init's own assignment, because write drops lines while this is false and
    // the header lines below would be lost.
    _initSucceeded = true;
    const char* stars = "*******************************************************************************";
    LUMTREE11_LOG_INFO("Logger::init", "%s", stars);
    LUMTREE11_LOG_INFO("Logger::init", "%s %s (%s)", moduleName, moduleVersion, LUMTREE11_REVISION);
    LUMTREE11_LOG_INFO("Logger::init", "%s", stars);
    LUMTREE11_LOG_INFO("Logger::init", "Successfully initialized logging into file %s", _path);
    return true;
}

void Logger::readEnvVar()
{
    // The size includes the terminating null, and 0 leaves _path null, so logging stays off.
    const std::size_t size = platform::environmentValueSize(logPathVariable);
    if (size == 0)
        return;
    char* value = new (std::nothrow) char[size];
    if (!value) {
        reportToStandardError(LUMTREE11_SOURCE_FILE, "Logger::readEnvVar", __LINE__,
                              "Unable to allocate memory for the value of %s environment variable", logPathVariable);
        return;
    }
    // The read returns the length without the terminator: a 5-character value has size 6, and 5 +
    // 1 matches. A mismatch, such as a value that changed between the two calls, discards the
    // buffer and leaves _path null.
    if (platform::readEnvironmentValue(logPathVariable, value, size) + 1 != size) {
        reportToStandardError(LUMTREE11_SOURCE_FILE, "Logger::readEnvVar", __LINE__,
                              "Unable to read the value of %s environment variable", logPathVariable);
        delete[] value;
        return;
    }
    // Ownership passes to the logger, whose destructor frees it with delete[].
    _path = value;
}

void Logger::write(LogLevel level, const char* file, const char* function, int line, const char* format,
                   std::va_list arguments) const
{
    if (!_initAttempted || !_initSucceeded || !format || !_file)
        return;
    // Held across all the prints below, which together form one line; otherwise lines from several
    // threads could mix.
    MutexLock lock(_mutex);
    char when[32];
    platform::localDateTime(when, sizeof when);
    std::fprintf(_file, "%s - %c - 0x%08lX - 0x%08lX - ", when, levelLetter(level), platform::processId(),
                 platform::threadId());
    std::vfprintf(_file, format, arguments);
    std::fprintf(_file, " - %s::%s::%d\n", file, function, line);
    // Flushed after each line so that the log is up to date even if the host process crashes.
    std::fflush(_file);
}

void writeLogLine(LogLevel level, const char* file, const char* function, int line, const char* format, ...)
{
    // There is no logger before the library is loaded or after it is unloaded, and the line is
    // then dropped.
    const Logger* logger = moduleLogger();
    if (!logger)
        return;
    std::va_list arguments;
    va_start(arguments, format);
    logger->write(level, file, function, line, format, arguments);
    va_end(arguments);
}

void reportToStandardError(const char* file, const char* function, int line, const char* format, ...)
{
    std::fprintf(stderr, "0x%08lX - 0x%08lX - ", platform::processId(), platform::threadId());
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fprintf(stderr, " - %s::%s::%d\n", file, function, line);
    std::fflush(stderr);
}

}
