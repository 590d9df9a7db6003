#pragma once

#include <QAction>
#include <QByteArray>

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
    static void showError();
};
