#include "lumtree11/mutex.h"

#include "lumtree11/logger.h"

namespace lumtree11 {

Mutex::Mutex(Reports reports) : reports_(reports) { }

Mutex::~Mutex()
{
    if (handle_)
        destroy();
}

bool Mutex::create()
{
    if (handle_) {
        fail("Mutex::create", __LINE__, "Mutex already exists");
        return false;
    }
    handle_ = platform::createMutex();
    if (!handle_) {
        fail("Mutex::create", __LINE__, "Unable to create mutex");
        return false;
    }
    return true;
}

bool Mutex::exists() const
{
    return handle_ != nullptr;
}

void Mutex::lock()
{
    if (!handle_)
        fail("Mutex::lock", __LINE__, "Mutex does not exist");
    else if (!platform::lockMutex(handle_))
        fail("Mutex::lock", __LINE__, "Unable to lock mutex");
}

void Mutex::unlock()
{
    if (!handle_)
        fail("Mutex::unlock", __LINE__, "Mutex does not exist");
    else if (!platform::unlockMutex(handle_))
        fail("Mutex::unlock", __LINE__, "Unable to unlock mutex");
}

bool Mutex::destroy()
{
    if (handle_ && !platform::destroyMutex(handle_)) {
        fail("Mutex::destroy", __LINE__, "Unable to destroy mutex");
        return false;
    }
    handle_ = nullptr;
    return true;
}

void Mutex::fail(const char* function, int line, const char* message) const
{
    if (reports_ == Reports::ToStandardError)
        reportToStandardError(LUMTREE11_SOURCE_FILE, function, line, "%s", message);
    else
        writeLogLine(LogLevel::Error, LUMTREE11_SOURCE_FILE, function, line, "%s", message);
}

}
