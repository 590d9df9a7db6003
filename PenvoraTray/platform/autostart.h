#pragma once

#include <string>
#include <vector>

// What autostart needs of the operating system: the log-on "Run" entry that holds the tray's path and
// the approval flag beside it, reached like registry values. Every step answers 0 on success or the
// system error code. Linux keeps both in one XDG autostart entry of $XDG_CONFIG_HOME/autostart/.
namespace platform {

enum class AutostartValue { Run, Approval };

class AutostartKey
{
public:
    explicit AutostartKey(AutostartValue value);
    ~AutostartKey();
    AutostartKey(const AutostartKey&) = delete;
    AutostartKey& operator=(const AutostartKey&) = delete;

    unsigned long open(bool forWriting);
    // Opens the key, creating it when missing; created tells which.
    unsigned long create(bool& created);
    unsigned long close();

    unsigned long valueSize(unsigned long& size);
    // Reads size bytes of the value (a path ends with its zero byte).
    unsigned long readValue(std::vector<unsigned char>& data, unsigned long size);
    unsigned long writeValue(const std::vector<unsigned char>& data);
    unsigned long deleteValue();

    // Where the value lives, as the user would look for it (UTF-8).
    std::string location() const;

private:
    AutostartValue _value;
    void* _handle = nullptr;
};

// Whether the system keeps approval flags (Windows 8 or greater); Linux counts as such.
bool keepsStartupApproval();

// The system's text for an error code of the steps above (UTF-8).
std::string autostartErrorText(unsigned long code);

}
