#pragma once

#include <optional>

// Xlib's display type, without Xlib's macros (None, Status, Bool) in every
// file that includes this one.
struct _XDisplay;

namespace platform {

// A private connection to the X server named by $DISPLAY.
//
// Windows vanish between listing them and reading their properties, and the
// X server itself may go away, so X errors are expected on these connections.
// Xlib reports them through process-wide handlers whose default prints and
// ends the process; ours swallow the errors of these connections (the failed
// request reports its failure to its caller as well) and pass every other
// connection's errors to whoever handled them before.
class X11Connection {
public:
    // nullopt: no $DISPLAY, or nobody serves it.
    static std::optional<X11Connection> Open();
    X11Connection(X11Connection&& other) noexcept;
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;
    X11Connection& operator=(X11Connection&&) = delete;
    ~X11Connection();
    _XDisplay* get() const { return display_; }

private:
    explicit X11Connection(_XDisplay* display) : display_(display) {}
    _XDisplay* display_;
};

}  // namespace platform
