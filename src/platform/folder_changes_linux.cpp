#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <thread>
#include <utility>

#include "platform/fd_linux.h"
#include "platform/errno_text.h"
#include "platform/folder_changes.h"

// inotify on the folder, read by a thread that sleeps in poll() until the
// kernel has events or the watch is ended through an eventfd.
namespace platform {

namespace {

// Not IN_CLOSE_WRITE: a reader that opens a file for writing and writes
// nothing raises it too. SQLite opens its write-ahead log so even for a
// read-only look, so every look would be heard as a change and call for the
// next one.
constexpr std::uint32_t kMask =
    IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

class InotifyChanges final : public FolderChanges {
public:
    InotifyChanges(int inotify, int stop, FileNameFilter matters, std::function<void()> onChange)
        : inotify_(inotify), stop_(stop), matters_(std::move(matters)), onChange_(std::move(onChange)) {
        thread_ = std::thread([this] { run(); });
    }
    ~InotifyChanges() override {
        const std::uint64_t one = 1;
        // An eventfd write only fails when its counter would overflow, which
        // one write per watch cannot do.
        (void)!::write(stop_.get(), &one, sizeof one);
        thread_.join();
    }
    bool Alive() const override { return alive_.load(); }

private:
    void run() {
        // Aligned as the kernel's records are.
        alignas(struct inotify_event) char buffer[16 * 1024];
        pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        while (alive_.load()) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[1].revents != 0) return;
            if (fds[0].revents == 0) continue;
            const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                break;
            }
            bool changed = false;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW) changed = true;
                if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
                    alive_.store(false);
                    changed = true;
                }
                if (event->len > 0 && matters_(std::string_view(event->name))) changed = true;
            }
            if (changed) onChange_();
        }
        alive_.store(false);
    }

    Fd inotify_;
    Fd stop_;
    FileNameFilter matters_;
    std::function<void()> onChange_;
    std::atomic<bool> alive_{true};
    std::thread thread_;
};

}  // namespace

core::Result<std::unique_ptr<FolderChanges>> WatchFolder(const std::string& folder, FileNameFilter matters,
                                                         std::function<void()> onChange) {
    auto fail = [&](int err) { return core::Fail("watch " + folder + ": " + ErrnoText(err)); };
    const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify < 0) return fail(errno);
    Fd owned(inotify);
    if (::inotify_add_watch(inotify, folder.c_str(), kMask | IN_ONLYDIR) < 0) return fail(errno);
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    if (stop < 0) return fail(errno);
    // The watch owns both descriptors from here on.
    return std::unique_ptr<FolderChanges>(
        new InotifyChanges(owned.release(), stop, std::move(matters), std::move(onChange)));
}

}  // namespace platform
