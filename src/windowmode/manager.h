#pragma once

// Compact window mode: while the main window is minimised it becomes a small
// round button that floats above other windows; a click brings the window
// back. The controller sees it through this interface.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "windowmode/window_system.h"

namespace windowmode {

struct Bounds {
    int X = 0;
    int Y = 0;
    int Width = 0;
    int Height = 0;

    bool operator==(const Bounds&) const = default;
};

class Manager {
public:
    virtual ~Manager() = default;
    // Starts watching the main window; `onCompact` hears every switch into
    // (true) and out of (false) compact mode.
    virtual void Start(std::function<void(bool compact)> onCompact) = 0;
    virtual void Stop() = 0;
    // Moves the compact button with the mouse; returns at once.
    virtual void StartCompactDrag() = 0;
    // Leaves compact mode with the window's earlier bounds and styles.
    virtual void Restore() = 0;
    // The normal window's bounds while compact, so that closing the program
    // in compact mode remembers the window and not the button.
    virtual std::optional<Bounds> SavedBoundsIfCompact() = 0;
};

// How often the manager looks; tests shorten these.
struct Timing {
    // The main window is examined once per tick.
    std::chrono::milliseconds Tick{100};
    // Between telling the page and restyling the window, so that the page has
    // switched to the button's look before the window shrinks.
    std::chrono::milliseconds CompactDelay{140};
    // The drag follows the mouse once per drag tick.
    std::chrono::milliseconds DragTick{8};
};

// Compact window mode over the given desktop.
std::unique_ptr<Manager> NewManager(std::shared_ptr<WindowSystem> windows, Timing timing = {});
// The platform's compact window mode.
std::unique_ptr<Manager> NewManager();

}  // namespace windowmode
