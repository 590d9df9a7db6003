#pragma once

#include <QString>

namespace platform {
// Makes path a folder that only the current user can reach: created when missing, then it must be a
// real folder (no link) owned by the user, with access for nobody else. Its parent must exist. False,
// with the reason in errorText, when the folder cannot be made or is not private.
bool makePrivateFolder(const QString& path, QString& errorText);
}
