#include <windows.h>

#include <string>

#include "core/error.h"
#include "platform/tcp_ports.h"
#include "platform/tcp_table.h"
#include "platform/wide_windows.h"

namespace platform {

namespace {

constexpr ULONG kAddressFamilyIPv4 = 2;     // AF_INET
constexpr int kTableOwnerPidListener = 3;   // TCP_TABLE_OWNER_PID_LISTENER
constexpr DWORD kInsufficientBuffer = 122;  // ERROR_INSUFFICIENT_BUFFER

using GetExtendedTcpTableFn = DWORD(WINAPI*)(PVOID table, PDWORD size, BOOL order, ULONG family, int tableClass,
                                             ULONG reserved);

// Bound on first use from the system's own iphlpapi.dll, so a program that
// never looks for VirtualDJ's endpoint never loads it. The module stays
// loaded for the life of the process.
core::Result<GetExtendedTcpTableFn> boundGetExtendedTcpTable() {
    static const core::Result<GetExtendedTcpTableFn> bound = []() -> core::Result<GetExtendedTcpTableFn> {
        auto module = win::LoadSystemLibrary(L"iphlpapi.dll");
        if (!module) return std::unexpected(module.error());
        GetExtendedTcpTableFn fn = nullptr;
        if (!win::BindFunction(*module, "GetExtendedTcpTable", fn)) {
            return std::unexpected(win::LastError("bind GetExtendedTcpTable"));
        }
        return fn;
    }();
    return bound;
}

core::Error tableError(DWORD code) { return core::Error::New("read TCP table: " + win::ErrorText(code)); }

// The IPv4 listener table with owning process ids, as raw bytes.
core::Result<std::string> readListenerTable() {
    auto getTable = boundGetExtendedTcpTable();
    if (!getTable) return std::unexpected(getTable.error());

    DWORD size = 0;
    DWORD rc = (*getTable)(nullptr, &size, FALSE, kAddressFamilyIPv4, kTableOwnerPidListener, 0);
    if (rc != NO_ERROR && rc != kInsufficientBuffer) return std::unexpected(tableError(rc));
    // A listener may open between the sizing call and the read; the table
    // then no longer fits and the call reports the new size, so ask again a
    // few times before giving up.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (size < 4) return std::string();
        std::string table(size, '\0');
        DWORD filled = size;
        rc = (*getTable)(table.data(), &filled, FALSE, kAddressFamilyIPv4, kTableOwnerPidListener, 0);
        if (rc == NO_ERROR) return table;
        if (rc != kInsufficientBuffer) return std::unexpected(tableError(rc));
        size = filled;
    }
    return std::unexpected(tableError(rc));
}

}  // namespace

std::vector<std::uint16_t> ListeningTCPPorts(std::uint32_t pid) {
    auto table = readListenerTable();
    if (!table) return {};
    return ListeningPortsFromOwnerTable(*table, {pid});
}

}  // namespace platform
