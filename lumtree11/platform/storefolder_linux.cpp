/*
 * Locates the per-user store folder, reads its small files, parses key-provider records and
 * converts between UTF-8 and wide strings. A record's text goes through parseKeyProviderRecord,
 * which uses parseNumber for the numeric fields and fromUtf8 for the names. The read and parse
 * functions report failure by returning false and log nothing; reportStoreProblem is the function
 * that writes to the log.
 */
#include "lumtree11/platform/certstore_linux.h"

#include "lumtree11/logger.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// In bytes, 1 MiB; readSmallFile accepts a file of exactly this size and fails on one byte more.
constexpr std::size_t fileLimit = 1024 * 1024;

std::string homeFolder()
{
    // A relative or unset HOME is passed over in favour of the home folder in the user database.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

// Accepts plain decimal or hex with a 0x prefix, and leaves value untouched on failure. "0x18" is
// cut to "18" and read in base 16 as 24, while "010" is decimal 10, since a leading zero does not
// mean octal here. A bare "0x" is too short to count as hex and fails on its x.
bool parseNumber(const std::string& text, std::uint32_t& value)
{
    if (text.empty())
        return false;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // strtoull would skip leading spaces and accept a sign, turning "-1" into a huge number, so
    // anything but digits is refused first.
    if (digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(digits.c_str(), &end, hex ? 16 : 10);
    // errno catches values beyond unsigned long long; the last comparison catches those that fit
    // there but not in 32 bits, such as 4294967296.
    if (errno != 0 || *end != '\0' || parsed > std::numeric_limits<std::uint32_t>::max())
        return false;
    value = static_cast<std::uint32_t>(parsed);
    return true;
}

}

std::string storeFolder()
{
    // XDG data folders must be absolute; anything else falls back to the default.
    const char* data = std::getenv("XDG_DATA_HOME");
    const std::string base = data && data[0] == '/' ? std::string(data) : homeFolder() + "/.local/share";
    return base + "/Tarnwick/Penvora/CurrentUser/My/";
}

bool readSmallFile(const std::string& path, std::vector<unsigned char>& content)
{
    // O_NONBLOCK keeps the open from hanging when the path is a FIFO without a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    content.clear();
    unsigned char buffer[16384];
    ssize_t count = 0;
    // The loop ends with count 0 at the end of the file, -1 on a read error, or a positive count
    // when the next chunk would pass the limit. Only the first is success; after the others
    // content may hold part of the file.
    while ((count = ::read(fd, buffer, sizeof buffer)) > 0 && content.size() + count <= fileLimit)
        content.insert(content.end(), buffer, buffer + count);
    ::close(fd);
    return count == 0;
}

// Reads one key=value pair per line, in any order; blank lines and lines starting with # are
// skipped. Absent keys keep their defaults and a repeated key takes its last value. A line without
// '=', an unknown key or a bad number stops the parse, with the fields read so far left in info.
bool parseKeyProviderRecord(const std::string& text, KeyProviderInfo& info)
{
    info = KeyProviderInfo{};
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // Without a final newline this steps past the end of the text, which ends the loop.
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        // The first '=' splits the line, so "container=a=b" has the value "a=b". Spaces are not
        // trimmed: "type = 1" has the key "type " and is refused.
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            return false;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "container") {
            info.hasContainerName = true;
            info.containerName = fromUtf8(value);
        } else if (key == "provider") {
            info.hasProviderName = true;
            info.providerName = fromUtf8(value);
        } else if (key == "type") {
            if (!parseNumber(value, info.providerType))
                return false;
        } else if (key == "keyspec") {
            if (!parseNumber(value, info.keySpec))
                return false;
        } else if (key == "flags") {
            if (!parseNumber(value, info.flags))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

void reportStoreProblem(const char* function, const char* problem, const char* path)
{
    LUMTREE11_LOG_ERROR(function, "%s %s", problem, path);
}

std::string toUtf8(const std::wstring& text)
{
    std::string result;
    // wchar_t holds a whole code point on Linux, so there are no surrogate pairs to join. U+20AC
    // takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
    for (const wchar_t character : text) {
        const auto code = static_cast<std::uint32_t>(character);
        if (code < 0x80) {
            result += static_cast<char>(code);
        } else if (code < 0x800) {
            result += static_cast<char>(0xC0 | (code >> 6));
            result += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            result += static_cast<char>(0xE0 | (code >> 12));
            result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            result += static_cast<char>(0xF0 | (code >> 18));
            result += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return result;
}

std::wstring fromUtf8(const std::string& text)
{
    std::wstring result;
    for (std::size_t index = 0; index < text.size();) {
        const auto lead = static_cast<unsigned char>(text[index]);
        // The lead byte alone sets the sequence length. A stray continuation byte counts as one
        // character, and a sequence cut off by the end of the text is decoded from the bytes
        // present.
        const std::size_t count = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // The shift leaves just the payload bits of the lead byte: for three bytes the mask is
        // 0x0F, so E2 gives 2, and 82 AC then extend it to 0x20AC.
        std::uint32_t code = count == 1 ? lead : lead & (0x7F >> count);
        for (std::size_t next = 1; next < count && index + next < text.size(); ++next)
            code = (code << 6) | (static_cast<unsigned char>(text[index + next]) & 0x3F);
        result += static_cast<wchar_t>(code);
        index += count;
    }
    return result;
}

}
