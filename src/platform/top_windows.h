#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace platform {

struct TopWindow {
    // The OS's handle of the window (HWND on Windows, the X11 window id).
    std::uintptr_t handle = 0;
    std::uint32_t pid = 0;
    bool visible = false;
    std::string title;  // UTF-8; empty when the window has none
};

// The top-level windows owned by any of `pids`, in the OS's own order
// (Windows: EnumWindows; X11: _NET_CLIENT_LIST, else the root's children).
// Titles are read only for those windows. No display: an empty list.
std::vector<TopWindow> ListTopWindows(const std::unordered_set<std::uint32_t>& pids);

}  // namespace platform
