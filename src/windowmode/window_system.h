#pragma once

// What the compact window manager needs of the desktop: find the main
// window, read its state, and switch its look between the full window and the
// 82 x 82 button. One implementation per OS (windowmode_windows.cpp on Win32,
// windowmode_linux.cpp on GTK/X11); tests use a fake. The manager decides
// when; the window system only does.

#include <cstdint>
#include <memory>
#include <optional>

namespace windowmode {

// Screen coordinates of the window's outer edges, as the desktop reports them.
struct Rect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;

    bool NonEmpty() const { return Left < Right && Top < Bottom; }
    bool operator==(const Rect&) const = default;
};

struct Point {
    std::int32_t X = 0;
    std::int32_t Y = 0;

    bool operator==(const Point&) const = default;
};

// The full window's frame and taskbar styles, read on entering compact mode
// and put back on leaving it. Only the window system reads their bits.
struct Styles {
    std::uintptr_t Style = 0;
    std::uintptr_t ExStyle = 0;

    bool operator==(const Styles&) const = default;
};

// The desktop's handle of the main window; 0 for none.
using WindowHandle = std::uintptr_t;

// The compact button's width and height.
inline constexpr std::int32_t kCompactSize = 82;

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // This process's visible top-level window titled "Zevrun" in any letter
    // case; 0 when there is none yet.
    virtual WindowHandle FindMainWindow() = 0;
    // Gives the title bar the app's own colours; applied once per window.
    virtual void MakeTitleBarOpaque(WindowHandle w) = 0;

    virtual bool IsMinimised(WindowHandle w) = 0;
    // Nothing when the desktop cannot say.
    virtual std::optional<Rect> WindowRect(WindowHandle w) = 0;
    // The current styles, less the minimised marker.
    virtual Styles ReadStyles(WindowHandle w) = 0;

    // Out of the minimised state as the button: the compact look derived from
    // `saved`, 82 x 82 with its top-left corner at `at`, above all other
    // windows, not activated.
    virtual void ShowCompact(WindowHandle w, const Styles& saved, Point at) = 0;
    // Puts the compact look back when something has changed it.
    virtual void EnsureCompactStyles(WindowHandle w, const Styles& saved) = 0;
    // Moves the button without resizing, raising or activating it.
    virtual void MoveCompact(WindowHandle w, Point at) = 0;
    // Back to the full window: `saved` styles, the `normal` rectangle, above
    // all other windows.
    virtual void ShowNormal(WindowHandle w, const Styles& saved, Rect normal) = 0;

    // The mouse, polled while the button is dragged.
    virtual std::optional<Point> CursorPosition() = 0;
    virtual bool LeftButtonDown() = 0;
};

// The desktop this build runs on.
std::shared_ptr<WindowSystem> NewWindowSystem();

}  // namespace windowmode
