/*
 * Manages one registry value under HKEY_CURRENT_USER, either the Run entry or its StartupApproved
 * counterpart, as chosen in the constructor. open or create stores a key handle for the value
 * methods, and close or the destructor gives it back; close before opening again, since a new
 * handle simply replaces the old one. Failures come back as Win32 codes, which autostartErrorText
 * turns into text.
 */
#include "PenvoraTray/platform/autostart.h"

#include <windows.h>
#include <versionhelpers.h>

namespace platform {

namespace {

const char* const kValueName = "Tarnwick Penvora";
const char* const kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\";
const char* const kApprovalReadKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
const char* const kApprovalWriteKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run\\";

DWORD valueType(AutostartValue value)
{
    return value == AutostartValue::Run ? REG_SZ : REG_BINARY;
}

DWORD typeFlag(AutostartValue value)
{
    // A value stored with another type makes RegGetValueA fail instead of returning bytes of the
    // wrong kind.
    return value == AutostartValue::Run ? RRF_RT_REG_SZ | RRF_NOEXPAND : RRF_RT_REG_BINARY;
}

}

AutostartKey::AutostartKey(AutostartValue value) : _value(value) { }

AutostartKey::~AutostartKey()
{
    if (_handle)
        close();
}

unsigned long AutostartKey::open(bool forWriting)
{
    const char* path = _value == AutostartValue::Run ? kRunKey : kApprovalReadKey;
    HKEY key = nullptr;
    const LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, forWriting ? KEY_SET_VALUE : KEY_READ, &key);
    if (rc == ERROR_SUCCESS)
        _handle = key;
    return static_cast<unsigned long>(rc);
}

unsigned long AutostartKey::create(bool& created)
{
    const char* path = _value == AutostartValue::Run ? kRunKey : kApprovalWriteKey;
    // An approval key from here can be written but not queried; reading it takes open(false).
    const REGSAM rights = _value == AutostartValue::Run ? KEY_READ | KEY_WRITE : KEY_CREATE_SUB_KEY | KEY_SET_VALUE;
    HKEY key = nullptr;
    DWORD disposition = 0;
    const LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE, rights, nullptr, &key,
                                    &disposition);
    // disposition stays 0 when the call fails, so created is then false.
    created = disposition == REG_CREATED_NEW_KEY;
    if (rc == ERROR_SUCCESS)
        _handle = key;
    return static_cast<unsigned long>(rc);
}

unsigned long AutostartKey::close()
{
    const LONG rc = RegCloseKey(static_cast<HKEY>(_handle));
    _handle = nullptr;
    return static_cast<unsigned long>(rc);
}

unsigned long AutostartKey::valueSize(unsigned long& size)
{
    DWORD bytes = 0;
    // Without a data buffer the call only reports the size, which for text includes the
    // terminating null.
    const LONG rc =
        RegGetValueA(static_cast<HKEY>(_handle), nullptr, kValueName, typeFlag(_value), nullptr, nullptr, &bytes);
    size = bytes;
    return static_cast<unsigned long>(rc);
}

unsigned long AutostartKey::readValue(std::vector<unsigned char>& data, unsigned long size)
{
    data.assign(size, 0);
    DWORD bytes = size;
    const LONG rc =
        RegGetValueA(static_cast<HKEY>(_handle), nullptr, kValueName, typeFlag(_value), nullptr, data.data(), &bytes);
    // If the value grew since valueSize, the call fails and bytes exceeds size: size 12 with bytes
    // 20 keeps 12 bytes, while bytes 8 cuts the vector to 8.
    data.resize(bytes < size ? bytes : size);
    return static_cast<unsigned long>(rc);
}

unsigned long AutostartKey::writeValue(const std::vector<unsigned char>& data)
{
    // For the Run entry, data must include the terminating null, as REG_SZ sizes count it.
    return static_cast<unsigned long>(RegSetValueExA(static_cast<HKEY>(_handle), kValueName, 0, valueType(_value),
                                                     data.data(), static_cast<DWORD>(data.size())));
}

unsigned long AutostartKey::deleteValue()
{
    return static_cast<unsigned long>(RegDeleteValueA(static_cast<HKEY>(_handle), kValueName));
}

std::string AutostartKey::location() const
{
    // Both paths used here end in a backslash, so the value name can follow directly.
    return std::string("HKEY_CURRENT_USER\\") + (_value == AutostartValue::Run ? kRunKey : kApprovalWriteKey)
           + kValueName;
}

bool keepsStartupApproval()
{
    // 6.2 is Windows 8; Windows 7, being 6.1, gives false.
    return IsWindowsVersionOrGreater(6, 2, 0);
}

std::string autostartErrorText(unsigned long code)
{
    char* text = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    // Copied before the system's buffer is freed; a code 5 without a system message would read
    // "error 5".
    std::string message = length ? std::string(text, length) : "error " + std::to_string(code);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

}
