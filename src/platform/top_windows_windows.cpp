#include <windows.h>

#include <exception>

#include "platform/top_windows.h"
#include "platform/wide_windows.h"

namespace platform {

namespace {

struct Enumeration {
    const std::unordered_set<std::uint32_t>* pids;
    std::vector<TopWindow> windows;
    bool failed = false;
};

std::string windowTitle(HWND hwnd) {
    const int length = GetWindowTextLengthW(hwnd);
    if (length <= 0) return {};
    std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
    // The title may have changed since its length was asked: take what fits.
    const int copied = GetWindowTextW(hwnd, buffer.data(), static_cast<int>(buffer.size()));
    if (copied <= 0) return {};
    buffer.resize(static_cast<std::size_t>(copied));
    return win::Narrow(buffer);
}

BOOL CALLBACK onWindow(HWND hwnd, LPARAM param) {
    auto* e = reinterpret_cast<Enumeration*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (!e->pids->contains(static_cast<std::uint32_t>(pid))) return TRUE;
    // No exception may cross the system's callback.
    try {
        TopWindow w;
        w.handle = reinterpret_cast<std::uintptr_t>(hwnd);
        w.pid = static_cast<std::uint32_t>(pid);
        w.visible = IsWindowVisible(hwnd) != FALSE;
        w.title = windowTitle(hwnd);
        e->windows.push_back(std::move(w));
    } catch (const std::exception&) {
        e->failed = true;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

std::vector<TopWindow> ListTopWindows(const std::unordered_set<std::uint32_t>& pids) {
    if (pids.empty()) return {};
    Enumeration e{&pids, {}};
    EnumWindows(onWindow, reinterpret_cast<LPARAM>(&e));
    // A list cut short by a failure could name the wrong first window.
    if (e.failed) return {};
    return std::move(e.windows);
}

}  // namespace platform
