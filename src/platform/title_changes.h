#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/error.h"

namespace platform {

// Hears one top-level window's title change. Destroying it stops it: once the
// destructor returns, onChange is never called again.
class TitleWatch {
public:
    virtual ~TitleWatch() = default;
};

// Watches the title of `window` (an HWND on Windows, an X11 window id on
// Linux), a window of process `pid`. `onChange` runs on the watch's own
// thread whenever the title changes (and on Linux when the window goes away);
// it must be cheap and must not block. Fails when the window cannot be
// watched (gone, no display, the OS refused the hook).
core::Result<std::unique_ptr<TitleWatch>> WatchWindowTitle(std::uintptr_t window, std::uint32_t pid,
                                                           std::function<void()> onChange);

}  // namespace platform
