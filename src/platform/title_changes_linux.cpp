#include "platform/title_changes.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>
#include <utility>

#include "platform/errno_text.h"
#include "platform/x11_connection_linux.h"

// After our own headers: Xlib defines macros such as Status and None.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

// The title's properties (_NET_WM_NAME, and the ICCCM WM_NAME that older
// toolkits set) announce their changes to any client that selected
// PropertyChangeMask on the window. The watch has a connection of its own,
// read only by its own thread, which sleeps in poll() on the connection and
// on an eventfd that ends it.
namespace platform {

namespace {

class X11TitleWatch final : public TitleWatch {
public:
    X11TitleWatch(X11Connection connection, int stopFd, ::Window window, ::Atom netWmName,
                  std::function<void()> onChange)
        : connection_(std::move(connection)),
          stopFd_(stopFd),
          window_(window),
          netWmName_(netWmName),
          onChange_(std::move(onChange)),
          thread_([this] { run(); }) {}

    ~X11TitleWatch() override {
        const std::uint64_t one = 1;
        // An eventfd write of 8 bytes cannot fail short of a full counter.
        [[maybe_unused]] ssize_t written = write(stopFd_, &one, sizeof one);
        thread_.join();
        close(stopFd_);
    }

private:
    void run() {
        listen();
        // Closed on the thread that read it: after the server went away, Xlib
        // can close a connection only on the thread that saw it fail.
        connection_.reset();
    }

    void listen() {
        Display* display = connection_->get();
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN | POLLRDHUP, 0}, {stopFd_, POLLIN, 0}};
        bool gone = false;
        for (;;) {
            // Events already read into Xlib's queue don't wake poll: drain first.
            while (!gone && XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == PropertyNotify && event.xproperty.window == window_ &&
                    (event.xproperty.atom == netWmName_ || event.xproperty.atom == XA_WM_NAME)) {
                    onChange_();
                } else if (event.type == DestroyNotify && event.xdestroywindow.window == window_) {
                    // The next look finds the player's window again, if any.
                    onChange_();
                    gone = true;
                }
            }
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents != 0) return;
            // The server went away: nothing more will come, and reading would
            // only raise Xlib's connection error.
            if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL | POLLRDHUP)) != 0) return;
            if (gone && (fds[0].revents & POLLIN) != 0) {
                // Nothing more to hear; keep the connection drained.
                while (XPending(display) > 0) {
                    XEvent event;
                    XNextEvent(display, &event);
                }
            }
        }
    }

    std::optional<X11Connection> connection_;
    int stopFd_;
    ::Window window_;
    ::Atom netWmName_;
    std::function<void()> onChange_;
    std::thread thread_;  // last: it runs on everything above
};

}  // namespace

core::Result<std::unique_ptr<TitleWatch>> WatchWindowTitle(std::uintptr_t window, std::uint32_t,
                                                           std::function<void()> onChange) {
    auto connection = X11Connection::Open();
    if (!connection) return core::Fail("no X display to watch window titles on");
    Display* display = connection->get();
    const auto id = static_cast<::Window>(window);

    // Selecting events on a window that is gone fails only asynchronously;
    // reading its attributes first answers at once.
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, id, &attributes) == 0) return core::Fail("the window is gone");
    XSelectInput(display, id, PropertyChangeMask | StructureNotifyMask);
    const ::Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    XSync(display, False);

    const int stopFd = eventfd(0, EFD_CLOEXEC);
    if (stopFd < 0) return core::Fail("eventfd: " + ErrnoText(errno));
    return std::make_unique<X11TitleWatch>(std::move(*connection), stopFd, id, netWmName, std::move(onChange));
}

}  // namespace platform
