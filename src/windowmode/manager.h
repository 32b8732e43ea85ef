#pragma once

// Compact window mode: while the main window is minimised it becomes a small
// round button that floats above other windows; a click brings the window
// back. The controller sees it through this interface.

#include <functional>
#include <memory>
#include <optional>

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

// The platform's compact window mode.
std::unique_ptr<Manager> NewManager();

}  // namespace windowmode
