#pragma once

#include "lumtree11/mutex.h"
#include "lumtree11/platform/compiler.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace lumtree11 {

enum class LogLevel { Debug = 0, Info = 1, Notice = 2, Error = 3, Alert = 4 };

// The module's optional call log, written to the file that LUMTREE11_LOG_FILE_PATH names.
class Logger
{
public:
    Logger();
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Reads the variable and opens the log at the first call of this load; every later call returns
    // the first outcome. False means the module must answer CKR_GENERAL_ERROR.
    bool init();
    void write(LogLevel level, const char* file, const char* function, int line, const char* format,
               std::va_list arguments) const;

private:
    bool initOnce();
    void readEnvVar();

    std::once_flag _initOnce;
    bool _initAttempted = false;
    bool _initSucceeded = false;
    mutable Mutex _mutex{Mutex::Reports::ToStandardError};
    char* _path = nullptr;
    std::FILE* _file = nullptr;
};

// The module's logger; nullptr while the library is not loaded.
Logger* moduleLogger();

// A line in the module log, when there is one.
void writeLogLine(LogLevel level, const char* file, const char* function, int line, const char* format, ...)
    LUMTREE11_PRINTF(5, 6);

// The logger's own failures, which cannot go into the log.
void reportToStandardError(const char* file, const char* function, int line, const char* format, ...)
    LUMTREE11_PRINTF(4, 5);

}

#define LUMTREE11_LOG_INFO(function, ...) \
    ::lumtree11::writeLogLine(::lumtree11::LogLevel::Info, LUMTREE11_SOURCE_FILE, function, __LINE__, __VA_ARGS__)
#define LUMTREE11_LOG_ERROR(function, ...) \
    ::lumtree11::writeLogLine(::lumtree11::LogLevel::Error, LUMTREE11_SOURCE_FILE, function, __LINE__, __VA_ARGS__)
