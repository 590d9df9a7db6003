/*
 * Finds the user behind a loopback TCP connection or a process on Windows, as the text of a SID.
 * connectionUserId looks for the requested end in a new copy of the TCP table and passes the
 * owning pid to processUserId, which goes from process handle to access token to SID to string.
 * Failed system calls are logged and give an empty string, the same answer as a connection that is
 * not in the table.
 */
#include "PenvoraTray/platform/processlookup.h"

#include <QDebug>

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <sddl.h>

#include <variant>
#include <vector>

namespace platform {

namespace {

QString withPid(const char* text, qint64 pid)
{
    return QString::fromLatin1(text).arg(pid);
}

// Each arg call fills the lowest place marker left, so the pid goes to %1 and the error to %2.
QString withPidAndError(const char* text, qint64 pid, DWORD error)
{
    return QString::fromLatin1(text).arg(pid).arg(error);
}

void warn(const QString& text)
{
    qWarning().noquote() << text;
}

// Addresses and ports are already in host byte order here, so that a row compares with a requested
// TcpEnd field by field.
struct TcpRow
{
    bool established;
    TcpEnd end;
    DWORD owningPid;
};

// The rows of the system's IPv4 TCP table with their owning processes, or the warning to log.
std::variant<std::vector<TcpRow>, QString> tcpRows()
{
    DWORD size = 0;
    // Without a buffer the call only reports the size it needs, so ERROR_INSUFFICIENT_BUFFER is
    // the expected answer and every other one counts as a failure.
    DWORD answer = GetExtendedTcpTable(nullptr, &size, TRUE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
    if (answer != ERROR_INSUFFICIENT_BUFFER)
        return QStringLiteral("Unable to retrieve size of list of active TCP connections (ERROR %1)").arg(answer);
    std::vector<BYTE> buffer;
    try {
        buffer.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return QStringLiteral("Unable to allocate list of active TCP connections");
    }
    // A table that has outgrown the buffer since the first call makes this one fail; the caller
    // then gets the warning and no rows.
    answer = GetExtendedTcpTable(buffer.data(), &size, TRUE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
    if (answer != NO_ERROR)
        return QStringLiteral("Unable to retrieve list of active TCP connections (ERROR %1)").arg(answer);

    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    std::vector<TcpRow> rows;
    rows.reserve(table->dwNumEntries);
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& entry = table->table[i];
        // A port sits in network byte order in the low 16 bits of its DWORD, so the cast drops the
        // upper half first: 0x4A09 becomes 0x094A, port 2378.
        rows.push_back(TcpRow{entry.dwState == MIB_TCP_STATE_ESTAB,
                              TcpEnd{ntohl(entry.dwLocalAddr), ntohs(static_cast<u_short>(entry.dwLocalPort)),
                                     ntohl(entry.dwRemoteAddr), ntohs(static_cast<u_short>(entry.dwRemotePort))},
                              entry.dwOwningPid});
    }
    return rows;
}

}

// The first established row of the end, in table order; the table is read anew for every check.
QString connectionUserId(const TcpEnd& end)
{
    const auto table = tcpRows();
    if (const auto* warning = std::get_if<QString>(&table)) {
        warn(*warning);
        return QString();
    }
    for (const TcpRow& row : std::get<std::vector<TcpRow>>(table)) {
        if (row.established && row.end.localAddress == end.localAddress && row.end.localPort == end.localPort
            && row.end.remoteAddress == end.remoteAddress && row.end.remotePort == end.remotePort)
            return processUserId(static_cast<qint64>(row.owningPid));
    }
    return QString();
}

QString processUserId(qint64 pid)
{
    QString result;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(pid));
    HANDLE token = nullptr;
    std::vector<BYTE> buffer;
    LPWSTR sidText = nullptr;

    if (!process) {
        warn(withPidAndError("Unable to acquire handle to process with PID %1 (ERROR %2)", pid, GetLastError()));
    } else if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
        // Keeps the clean-up below from closing a handle that was never opened.
        token = nullptr;
        warn(withPidAndError("Unable to open token for process with PID %1 (ERROR %2)", pid, GetLastError()));
    } else {
        DWORD length = 0;
        // As with the TCP table, the first call has to fail for want of a buffer and only sets
        // length.
        if (GetTokenInformation(token, TokenUser, nullptr, 0, &length) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            warn(withPidAndError("Unable get the length of token information for process with PID %1 (ERROR %2)", pid,
                                 GetLastError()));
        } else if (length == 0) {
            warn(withPid("Unable get the length of token information for process with PID %1", pid));
        } else {
            try {
                buffer.assign(length, 0);
            } catch (const std::bad_alloc&) {
                warn(withPid("Unable to allocate token information for process with PID %1", pid));
            }
        }
        // The buffer is still empty after any failure above, each of which has logged its own
        // warning.
        if (!buffer.empty()) {
            // User.Sid will point into this same buffer, behind the structure, so the buffer must
            // stay alive and unchanged until the SID has become text.
            const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
            if (!GetTokenInformation(token, TokenUser, buffer.data(), length, &length)) {
                warn(withPidAndError("Unable get token information for process with PID %1 (ERROR %2)", pid,
                                     GetLastError()));
            } else if (!IsValidSid(user->User.Sid)) {
                warn(withPid("Unable get valid SID for process with PID %1", pid));
            } else if (!ConvertSidToStringSidW(user->User.Sid, &sidText)) {
                sidText = nullptr;
                warn(withPidAndError("Unable to encode SID for process with PID %1 (ERROR %2)", pid, GetLastError()));
            } else if (!sidText) {
                warn(withPid("Unable to encode SID for process with PID %1", pid));
            } else {
                // This copies the text, so sidText can be freed below.
                result = QString::fromWCharArray(sidText);
            }
        }
    }

    // The clean-up runs on every path and releases in the reverse order of acquiring. LocalFree
    // returns null on success, and a failed release is only logged: a result already found is
    // still returned.
    if (sidText && LocalFree(sidText) != nullptr)
        warn(withPidAndError("Unable to release SID for process with PID %1 (ERROR %2)", pid, GetLastError()));
    if (token && !CloseHandle(token))
        warn(withPidAndError("Unable to release handle to process with PID %1 (ERROR %2)", pid, GetLastError()));
    if (process && !CloseHandle(process))
        warn(withPidAndError("Unable to release handle to process with PID %1 (ERROR %2)", pid, GetLastError()));
    return result;
}

qint64 currentProcessId()
{
    return static_cast<qint64>(GetCurrentProcessId());
}

}
