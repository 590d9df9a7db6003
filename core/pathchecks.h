#pragma once

#include "core/penvoraglobal.h"

#include <QString>

// An absolute path to an existing file (on Windows: a drive-letter path to a file or folder).
PENVORA_EXPORT bool isAbsoluteExistingPath(const QString& path);
// The Windows form of an absolute path: a drive letter, a colon, a slash or backslash and more.
PENVORA_EXPORT bool isDriveLetterPath(const QString& path);
PENVORA_EXPORT bool is64BitBuild();
PENVORA_EXPORT bool isWindows();
// A language tag (letters, optionally "-" and letters or digits): the only language text that may
// become part of a translation file name.
PENVORA_EXPORT bool isLanguageTag(const QString& language);
