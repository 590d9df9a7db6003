#pragma once

#include <QAction>
#include <QByteArray>
#include <QStringList>

class AppException;
namespace platform {
class AutostartKey;
}

enum StartupState { Disabled = 0, Enabled = 1, Unknown = 2 };

// The checkable menu entry that shows and switches whether the tray starts at log-on. The system's
// autostart entry is the state; the check mark only mirrors it.
class StartupAction : public QAction
{
    Q_OBJECT

public:
    explicit StartupAction(QObject* parent);

    bool existsRegistryKeyPath();
    void removeKeyPath();
    void repairPathIfIncorrect();
    StartupState startupState();
    void update();
    void setState(bool enable);

public Q_SLOTS:
    void onTriggered(bool enable);

private:
    static QByteArray correctPath();
    // Logs a failed step and keeps it, with where and why, for the details of the box.
    void warnWithCode(const char* text, unsigned long code, const platform::AutostartKey& key);
    void warnFailure(const QString& text, const AppException* failure);
    QByteArray readRunValue(platform::AutostartKey& key);
    void closeKey(platform::AutostartKey& key);
    bool createKey(platform::AutostartKey& key);
    void showError();

    // What failed since the user's last action began.
    QStringList _failures;
};
