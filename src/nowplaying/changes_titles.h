#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/error.h"
#include "nowplaying/changes.h"
#include "nowplaying/system.h"
#include "platform/title_changes.h"

// Hearing a source whose track shows in a window: a change of that window's
// title.
namespace nowplaying {

// The window the source reads today, or why there is none.
using WindowFinder = std::function<core::Result<platform::TopWindow>(Look&)>;
// How a window's title is watched (platform::WatchWindowTitle; tests bring
// their own).
using TitleWatcher = std::function<core::Result<std::unique_ptr<platform::TitleWatch>>(
    std::uintptr_t window, std::uint32_t pid, std::function<void()> onChange)>;

// A listener that watches the title of the window `find` names, and moves to
// another window when `find` names another (the player restarted or opened
// its main window anew). Without a window it watches nothing and says why.
std::unique_ptr<ChangeListener> listenWindowTitle(WindowFinder find, Notify notify,
                                                  TitleWatcher watch = platform::WatchWindowTitle);

}  // namespace nowplaying
