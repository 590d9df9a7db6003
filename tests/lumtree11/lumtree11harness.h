#pragma once

#include "core/cryptoki.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace lumtree11test {

// The built module's path, as CTest hands it over.
QString modulePath();

// One load of the module by path, as a PKCS#11 caller loads it; unloaded again on destruction.
// Each load starts with fresh module state and reads the log variable afresh.
class LoadedModule {
public:
    LoadedModule();
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    bool isLoaded() const { return handle_ != nullptr; }
    // The list from C_GetFunctionList; nullptr when that call fails.
    CK_FUNCTION_LIST* functions() const { return functions_; }
    CK_FUNCTION_LIST* operator->() const { return functions_; }
    void* symbol(const char* name) const;
    // Unloads now; true when the library is really gone from the process afterwards.
    bool unload();

private:
    void* handle_ = nullptr;
    CK_FUNCTION_LIST* functions_ = nullptr;
};

// Collects what is written to the standard error stream while it exists.
class StandardErrorCapture {
public:
    StandardErrorCapture();
    ~StandardErrorCapture();
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;
    // Stops capturing and returns what was written.
    QByteArray finish();

private:
    int savedFd_ = -1;
    int captureFd_ = -1;
    QByteArray captured_;
};

// The lines of a text file, without their line ends.
QStringList fileLines(const QString& path);

// A fixed-width Cryptoki text field as text.
template <std::size_t width>
QByteArray field(const unsigned char (&value)[width])
{
    return QByteArray(reinterpret_cast<const char*>(value), static_cast<int>(width));
}

// The text padded with blanks to width: what a fixed-width field must hold.
QByteArray padded(const char* text, int width);

}
