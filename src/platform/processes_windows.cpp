#include <windows.h>
#include <tlhelp32.h>

#include <cwchar>
#include <utility>

#include "platform/processes.h"
#include "platform/wide_windows.h"

namespace platform {

namespace {

// The snapshot's handle, closed on every way out.
class SnapshotHandle {
public:
    explicit SnapshotHandle(HANDLE h) : h_(h) {}
    SnapshotHandle(const SnapshotHandle&) = delete;
    SnapshotHandle& operator=(const SnapshotHandle&) = delete;
    ~SnapshotHandle() {
        if (valid()) CloseHandle(h_);
    }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }

private:
    HANDLE h_;
};

}  // namespace

core::Result<std::vector<ProcessEntry>> ListProcesses() {
    SnapshotHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return std::unexpected(win::LastError("take process snapshot"));

    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    if (!Process32FirstW(snapshot.get(), &entry)) return std::unexpected(win::LastError("read process snapshot"));

    std::vector<ProcessEntry> processes;
    do {
        // The name fills at most the array and normally ends in a NUL.
        const std::size_t length = wcsnlen(entry.szExeFile, std::size(entry.szExeFile));
        processes.push_back({static_cast<std::uint32_t>(entry.th32ProcessID),
                             win::Narrow(std::wstring_view(entry.szExeFile, length))});
        entry.dwSize = sizeof entry;
    } while (Process32NextW(snapshot.get(), &entry));
    // Reading stops at the end of the list (or at any other failure): what
    // was read so far is the list.
    return processes;
}

}  // namespace platform
