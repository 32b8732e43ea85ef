#include "platform/x11_connection_linux.h"

// After our own headers: Xlib defines macros such as Status and None.
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

namespace {

// Looks open their connections on worker threads while the desktop shell's
// GTK uses its own on the main thread, and Xlib is safe across threads only
// when XInitThreads came before any other Xlib call: so it runs before main.
// (libX11 1.8 and later call it themselves; older ones do not.)
[[gnu::constructor]] void initXlibThreads() { XInitThreads(); }

std::mutex gHandlersMu;
std::vector<Display*> gOurDisplays;
XErrorHandler gPreviousErrorHandler = nullptr;
XIOErrorHandler gPreviousIOErrorHandler = nullptr;

bool isOurs(Display* display) {
    std::lock_guard lock(gHandlersMu);
    return std::find(gOurDisplays.begin(), gOurDisplays.end(), display) != gOurDisplays.end();
}

int onXError(Display* display, XErrorEvent* event) {
    // The failed request reports its failure to its caller as well.
    if (isOurs(display)) return 0;
    XErrorHandler previous;
    {
        std::lock_guard lock(gHandlersMu);
        previous = gPreviousErrorHandler;
    }
    return previous != nullptr ? previous(display, event) : 0;
}

int onXIOError(Display* display) {
    if (isOurs(display)) return 0;
    XIOErrorHandler previous;
    {
        std::lock_guard lock(gHandlersMu);
        previous = gPreviousIOErrorHandler;
    }
    return previous != nullptr ? previous(display) : 0;
}

// Called by Xlib after the I/O error handler, instead of exit(): returning
// lets the pending request fail, and every later one fails at once.
void stayAlive(Display*, void*) {}

// Puts the handlers in place, again on every call: a toolkit that installs its
// own after ours (GTK does at start-up) then becomes the one we pass on to.
void installHandlers() {
    std::lock_guard lock(gHandlersMu);
    XErrorHandler previous = XSetErrorHandler(onXError);
    if (previous != onXError) gPreviousErrorHandler = previous;
    XIOErrorHandler previousIO = XSetIOErrorHandler(onXIOError);
    if (previousIO != onXIOError) gPreviousIOErrorHandler = previousIO;
}

}  // namespace

std::optional<X11Connection> X11Connection::Open() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return std::nullopt;
    installHandlers();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::nullopt;
    {
        std::lock_guard lock(gHandlersMu);
        gOurDisplays.push_back(display);
    }
    XSetIOErrorExitHandler(display, stayAlive, nullptr);
    return X11Connection(display);
}

X11Connection::X11Connection(X11Connection&& other) noexcept : display_(std::exchange(other.display_, nullptr)) {}

X11Connection::~X11Connection() {
    if (display_ == nullptr) return;
    XCloseDisplay(display_);
    std::lock_guard lock(gHandlersMu);
    std::erase(gOurDisplays, display_);
}

}  // namespace platform
