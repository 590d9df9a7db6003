#pragma once

#include <QString>

namespace testsupport {

// Folder of the built programs, library, module and translations (build/bin).
QString binDir();
// Root of the source tree.
QString sourceDir();
// Loads build/bin/<name>.qm into the application; false when it cannot.
bool installTranslation(const QString& name);

}
