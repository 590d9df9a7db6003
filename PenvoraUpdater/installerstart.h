#pragma once

#include <QString>

#include <functional>

class QObject;

// The install step both front-ends share: the saved installer goes to the system, and the program
// ends with ExitTray once it started; when it could not be started, failed gets the message to show,
// so the run ends with its error result instead.
void startInstallerOrFail(QObject* frontEnd, const QString& path, std::function<void(const QString& message)> failed);
