#pragma once

#include <QString>

namespace platform {

// The folder that holds "Tarnwick/Penvora" for the current user, ending with "/".
QString runtimeBase();
// The separator that ends the runtime directory text and joins names to it.
QChar runtimeSeparator();
// An absolute path to an existing file, by this platform's rules for module and file paths.
bool isAbsoluteExistingPath(const QString& path);
// Whether path names a regular file, links followed; asked by the logger for every message, so as
// cheaply as the platform allows.
bool isRegularFile(const QString& path);
// The operating system's id of the calling thread.
quint64 currentThreadId();
bool isWindows();
// The file name of the system's own certificate-store module beside the program.
QString certificateStoreModuleName(bool is64Bit);

}
