#pragma once

#include <QString>

namespace testsupport {

// Folder of the built programs, library, module and translations (build/bin).
QString binDir();
// Root of the source tree.
QString sourceDir();
// Loads build/bin/<name>.qm into the application; false when it cannot.
bool installTranslation(const QString& name);
// The small tmpfs that tests/support/with-small-tmpfs.sh mounted for this run; empty outside it.
QString smallTmpfs();
// Writes a file into folder until the disk takes no more bytes; false when it never fills.
bool fillDisk(const QString& folder);

}
