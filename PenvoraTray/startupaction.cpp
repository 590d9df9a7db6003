/*
 * Shows and changes, as a checkable action, whether the tray starts with the user's session. The
 * Run value holds the program's path; where the platform keeps startup approval, a second value
 * holds the on/off flag. update reads the state into the check mark, while onTriggered writes the
 * state and reads it back. Both empty _failures first, the helpers add their messages to it, and
 * showError displays the list when the outcome is unknown or not the one asked for.
 */
#include "PenvoraTray/startupaction.h"
#include "PenvoraTray/platform/autostart.h"
#include "core/appexception.h"
#include "core/boundary.h"
#include "ui/msgbox.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>

using platform::AutostartKey;
using platform::AutostartValue;

StartupAction::StartupAction(QObject* parent) : QAction(parent)
{
    setText(QObject::tr("Startup"));
    // setChecked does not emit triggered, so update can set the check mark without writing the
    // startup values.
    connect(this, SIGNAL(triggered(bool)), this, SLOT(onTriggered(bool)));
    setCheckable(true);
}

QByteArray StartupAction::correctPath()
{
    return QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toUtf8();
}

// The log gets only the text and the code; the list for the dialog also gets the key's location
// and the system's words for the error.
void StartupAction::warnWithCode(const char* text, unsigned long code, const AutostartKey& key)
{
    const QString line = QString::fromLatin1(text) + QLatin1Char(' ') + QString::number(code);
    qWarning().noquote() << line;
    _failures << line + QLatin1Char('\n') + QString::fromStdString(key.location()) + QStringLiteral(": ")
                     + QString::fromStdString(platform::autostartErrorText(code));
}

void StartupAction::warnFailure(const QString& text, const AppException* failure)
{
    qWarning().noquote() << text;
    // Put in front, so that the general message stands above the details collected before it.
    _failures.prepend(text);
    if (failure)
        _failures << failure->getMessage();
}

void StartupAction::showError()
{
    MsgBox::showErrorWithDetail(nullptr, QObject::tr("AppName"), QObject::tr("GeneralError"),
                                _failures.join(QLatin1Char('\n')));
}

// An unreadable value counts as empty, as a missing one does.
QByteArray StartupAction::readRunValue(AutostartKey& key)
{
    unsigned long size = 0;
    if (const unsigned long rc = key.valueSize(size)) {
        warnWithCode("Unable to get size of value. System error code:", rc, key);
        return QByteArray();
    }
    // Two bytes hold at most one character and its terminator, which is no path.
    if (size <= 2)
        return QByteArray();
    std::vector<unsigned char> data;
    if (const unsigned long rc = key.readValue(data, size)) {
        warnWithCode("Unable to get value. System error code:", rc, key);
        return QByteArray();
    }
    QByteArray path(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
    // repairPathIfIncorrect stores a terminating zero that correctPath does not have; left in
    // place, it would make equal paths differ.
    if (path.endsWith('\0'))
        path.chop(1);
    return path;
}

void StartupAction::closeKey(AutostartKey& key)
{
    if (const unsigned long rc = key.close())
        warnWithCode("Unable to close sub key. System error code:", rc, key);
}

bool StartupAction::createKey(AutostartKey& key)
{
    bool created = false;
    const unsigned long rc = key.create(created);
    qInfo() << (created ? "New registry key was created" : "Registry key was opened");
    if (rc) {
        warnWithCode("Unable to open sub key. System error code:", rc, key);
        return false;
    }
    return true;
}

// An entry that names another location of the program counts as absent, since the whole path has
// to match.
bool StartupAction::existsRegistryKeyPath()
{
    AutostartKey key(AutostartValue::Run);
    if (const unsigned long rc = key.open(false)) {
        warnWithCode("Unable to open sub key. System error code:", rc, key);
        return false;
    }
    const bool exists = readRunValue(key) == correctPath();
    closeKey(key);
    return exists;
}

void StartupAction::removeKeyPath()
{
    qInfo() << "Removing registry key";
    AutostartKey key(AutostartValue::Run);
    if (const unsigned long rc = key.open(true)) {
        warnWithCode("Unable to open sub key. System error code:", rc, key);
        return;
    }
    if (const unsigned long rc = key.deleteValue())
        warnWithCode("Unable to delete Penvora registry key. System error code:", rc, key);
    else
        qInfo() << "Successfully removed startup key from registry";
    closeKey(key);
}

// Opens or creates the key and writes the path only when it differs. A missing or unreadable value
// reads as empty and is therefore written as well.
void StartupAction::repairPathIfIncorrect()
{
    AutostartKey key(AutostartValue::Run);
    if (!createKey(key))
        return;
    const QByteArray stored = readRunValue(key);
    const QByteArray correct = correctPath();
    if (stored != correct) {
        qInfo().noquote() << "Path is incorrect, saved:" << QString::fromUtf8(stored);
        qInfo().noquote() << "correct:" << QString::fromUtf8(correct);
        // A path of 40 bytes is written as 41, with the zero that readRunValue takes off again.
        std::vector<unsigned char> data(correct.cbegin(), correct.cend());
        data.push_back(0);
        if (const unsigned long rc = key.writeValue(data))
            warnWithCode("Registry startup path wasn't repaired. System error code:", rc, key);
        else
            qInfo() << "Penvora Tray startup path was repaired";
    } else {
        qInfo() << "Penvora Tray startup path was correct";
    }
    closeKey(key);
}

// With startup approval this does more than read: it first repairs the Run value, so update can
// write to it too. Without approval the state is simply whether the Run value holds the right
// path.
StartupState StartupAction::startupState()
{
    if (!platform::keepsStartupApproval()) {
        qInfo() << "Windows version is less than 8";
        return existsRegistryKeyPath() ? Enabled : Disabled;
    }
    qInfo() << "Windows version is 8 or greater";
    repairPathIfIncorrect();
    AutostartKey key(AutostartValue::Approval);
    if (const unsigned long rc = key.open(false)) {
        warnWithCode("Unable to open registry key. System error code:", rc, key);
        return Unknown;
    }
    // Stays Unknown unless the flag is really read; the failing branches below change nothing and
    // still reach closeKey.
    StartupState state = Unknown;
    unsigned long size = 0;
    std::vector<unsigned char> data;
    if (const unsigned long rc = key.valueSize(size)) {
        warnWithCode("Unable to get size of registry value. System error code:", rc, key);
    } else if (size < 2) {
        qWarning() << "Registry value's size is too small";
        _failures << QStringLiteral("Registry value's size is too small\n") + QString::fromStdString(key.location());
    } else if (const unsigned long rc = key.readValue(data, size)) {
        warnWithCode("Unable to get registry value. System error code:", rc, key);
    } else if (!data.empty()) {
        // Only the lowest bit of the first byte counts: 2 is even and means Enabled, 3 is odd and
        // means Disabled, as setState writes them.
        state = data[0] % 2 == 0 ? Enabled : Disabled;
    }
    closeKey(key);
    return state;
}

void StartupAction::update()
{
    qInfo() << "Updating startup action";
    _failures.clear();
    // Used in two ways: called with null when the state is Unknown, and given to atBoundary for an
    // exception.
    const auto failed = [this](const AppException* failure) {
        warnFailure(QStringLiteral("Unable to get startup data"), failure);
        showError();
    };
    atBoundary(
        Q_FUNC_INFO,
        [&] {
            const StartupState state = startupState();
            if (state == Unknown)
                failed(nullptr);
            setChecked(state == Enabled);
        },
        failed);
}

// Without startup approval the Run value is itself the switch, written to enable and deleted to
// disable. With approval the path is kept in both states and only the flag changes.
void StartupAction::setState(bool enable)
{
    qInfo().noquote() << "Startup action will be set to:" << (enable ? "Enabled" : "Disabled");
    if (!platform::keepsStartupApproval()) {
        qInfo() << "Windows version is less than 8";
        if (enable)
            repairPathIfIncorrect();
        else
            removeKeyPath();
        return;
    }
    qInfo() << "Windows version is 8 or greater";
    repairPathIfIncorrect();
    // The first byte carries the state and the other eleven stay zero.
    std::vector<unsigned char> flag(12, 0);
    flag[0] = enable ? 2 : 3;
    AutostartKey key(AutostartValue::Approval);
    if (!createKey(key))
        return;
    if (const unsigned long rc = key.writeValue(flag))
        warnWithCode("Unable to set registry value. System error code:", rc, key);
    else
        qInfo().noquote() << "Penvora Tray startup was" << (enable ? "enabled" : "disabled");
    closeKey(key);
}

void StartupAction::onTriggered(bool enable)
{
    qInfo() << "Startup triggered";
    _failures.clear();
    const auto failed = [this](const AppException* failure) {
        warnFailure(QStringLiteral("Unable to set startup value"), failure);
        showError();
    };
    atBoundary(
        Q_FUNC_INFO,
        [&] {
            setState(enable);
            // setState reports nothing to its caller, so reading the state back is what shows
            // whether the change took effect. Unknown differs from both wanted states and so
            // counts as a failure too.
            if (startupState() != (enable ? Enabled : Disabled))
                failed(nullptr);
        },
        failed);
}
