#include "lumtree11/mutex.h"

#include "lumtree11/logger.h"

namespace lumtree11 {

Mutex::Mutex(Reports reports) : _reports(reports) { }

Mutex::~Mutex()
{
    if (_handle)
        destroy();
}

bool Mutex::create()
{
    if (_handle) {
        fail("Mutex::create", __LINE__, "Mutex already exists");
        return false;
    }
    _handle = platform::createMutex();
    if (!_handle) {
        fail("Mutex::create", __LINE__, "Unable to create mutex");
        return false;
    }
    return true;
}

bool Mutex::exists() const
{
    return _handle != nullptr;
}

void Mutex::lock()
{
    if (!_handle)
        fail("Mutex::lock", __LINE__, "Mutex does not exist");
    else if (!platform::lockMutex(_handle))
        fail("Mutex::lock", __LINE__, "Unable to lock mutex");
}

void Mutex::unlock()
{
    if (!_handle)
        fail("Mutex::unlock", __LINE__, "Mutex does not exist");
    else if (!platform::unlockMutex(_handle))
        fail("Mutex::unlock", __LINE__, "Unable to unlock mutex");
}

bool Mutex::destroy()
{
    if (_handle && !platform::destroyMutex(_handle)) {
        fail("Mutex::destroy", __LINE__, "Unable to destroy mutex");
        return false;
    }
    _handle = nullptr;
    return true;
}

void Mutex::fail(const char* function, int line, const char* message) const
{
    if (_reports == Reports::ToStandardError)
        reportToStandardError(LUMTREE11_SOURCE_FILE, function, line, "%s", message);
    else
        writeLogLine(LogLevel::Error, LUMTREE11_SOURCE_FILE, function, line, "%s", message);
}

}
