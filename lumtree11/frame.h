#pragma once

#include "core/cryptoki.h"
#include "lumtree11/ckrname.h"
#include "lumtree11/logger.h"
#include "lumtree11/modulestate.h"

#include <exception>

namespace lumtree11 {

// What every exported function does around its work: start the log, log entry and exit, and keep
// every exception inside the library.
template <typename Work>
CK_RV frame(const char* function, const char* file, int line, Work&& work) noexcept
{
    Logger* logger = moduleLogger();
    if (!logger || !moduleState() || !logger->init())
        return CKR_GENERAL_ERROR;
    writeLogLine(LogLevel::Info, file, function, line, "%s entered", function);
    CK_RV rv = CKR_FUNCTION_FAILED;
    try {
        rv = work();
    } catch (const std::exception& e) {
        writeLogLine(LogLevel::Error, file, function, line, "Caught exception: %s", e.what());
        rv = CKR_FUNCTION_FAILED;
    } catch (...) {
        writeLogLine(LogLevel::Error, file, function, line, "Caught something");
        rv = CKR_FUNCTION_FAILED;
    }
    writeLogLine(LogLevel::Info, file, function, line, "%s exited with %s (0x%08lX)", function, ckrName(rv), rv);
    return rv;
}

// The work of a function that needs C_Initialize first.
template <typename Work>
CK_RV whenInitialized(Work&& work)
{
    return moduleState()->initialized ? work() : CKR_CRYPTOKI_NOT_INITIALIZED;
}

// The module's state of an initialised module.
inline ModuleState& state()
{
    return *moduleState();
}

}

#define LUMTREE11_FRAME(...) ::lumtree11::frame(__func__, LUMTREE11_SOURCE_FILE, __LINE__, __VA_ARGS__)
#define LUMTREE11_INITIALIZED_FRAME(...) LUMTREE11_FRAME([&] { return ::lumtree11::whenInitialized(__VA_ARGS__); })
