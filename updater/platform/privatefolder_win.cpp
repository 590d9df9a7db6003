/*
 * Creates the folder or accepts an existing one, then rejects a plain file or a link at that path.
 */
#include "updater/platform/privatefolder.h"

#include <windows.h>

namespace platform {

// The temporary directory on Windows lies in the user's own profile, which others cannot reach.
bool makePrivateFolder(const QString& path, QString& errorText)
{
    const auto native = reinterpret_cast<LPCWSTR>(path.utf16());
    if (!CreateDirectoryW(native, nullptr)) {
        // Read at once, before another system call can replace the error code.
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS) {
            errorText = QStringLiteral("error %1").arg(error);
            return false;
        }
    }
    const DWORD attributes = GetFileAttributesW(native);
    // A junction or folder link carries the directory attribute too, so the reparse point needs
    // its own test.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)
        || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        errorText = QStringLiteral("not a folder");
        return false;
    }
    return true;
}

}
