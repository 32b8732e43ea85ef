#include "shell/instance_lock_linux.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

namespace shell {
namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

core::Error SystemError(std::string_view step, int err) {
    return core::Error::New(std::string(step) + ": " + std::strerror(err));
}

// The abstract name (leading NUL) and its length for bind/connect.
struct Address {
    sockaddr_un addr{};
    socklen_t len = 0;
};

Address AddressFor(std::string_view id) {
    Address a;
    a.addr.sun_family = AF_UNIX;
    std::string name = "zevrun-instance-" + std::to_string(::geteuid()) + "-" + std::string(id);
    // Longer ids are cut: the name only has to be the same for every launch.
    std::size_t n = std::min(name.size(), sizeof(a.addr.sun_path) - 1);
    std::memcpy(a.addr.sun_path + 1, name.data(), n);
    a.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
    return a;
}

bool PeerIsThisUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::geteuid();
}

constexpr char kAnswer = '!';

// Waits for the running instance's one-byte answer.
core::Status AwaitAnswer(const core::Context& ctx, int fd) {
    for (;;) {
        if (auto err = ctx.Err()) return core::FailWrap("the running instance did not answer", *err);
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, 50);  // short slices keep a cancelled context prompt
        if (r < 0 && errno != EINTR) return core::Fail(SystemError("wait for the running instance", errno));
        if (r <= 0) continue;
        char c = 0;
        ssize_t got = ::recv(fd, &c, 1, 0);
        if (got == 1 && c == kAnswer) return {};
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return core::Fail("the running instance closed the connection without answering");
    }
}

}  // namespace

core::Result<InstanceLock> InstanceLock::Acquire(const core::Context& ctx, std::string_view id) {
    const Address address = AddressFor(id);
    // A launch that finds the name taken but cannot connect has met an
    // instance between bind and listen, or one that is just ending: try again.
    for (;;) {
        Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (listener.Get() < 0) return core::Fail(SystemError("create the instance socket", errno));
        if (::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address.addr), address.len) == 0) {
            if (::listen(listener.Get(), 8) != 0) return core::Fail(SystemError("listen on the instance socket", errno));
            return InstanceLock(Role::Primary, listener.Release());
        }
        if (errno != EADDRINUSE) return core::Fail(SystemError("bind the instance socket", errno));

        Fd conn(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (conn.Get() < 0) return core::Fail(SystemError("create the instance socket", errno));
        if (::connect(conn.Get(), reinterpret_cast<const sockaddr*>(&address.addr), address.len) == 0) {
            // Someone else's process holds our name: run without a lock rather
            // than obey it.
            if (!PeerIsThisUser(conn.Get())) return InstanceLock(Role::Primary, -1);
            if (auto answered = AwaitAnswer(ctx, conn.Get()); !answered) return std::unexpected(answered.error());
            return InstanceLock(Role::Secondary, -1);
        }
        if (errno != ECONNREFUSED && errno != ENOENT) return core::Fail(SystemError("connect to the running instance", errno));
        if (auto err = ctx.Err()) return core::FailWrap("the running instance did not answer", *err);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : role_(other.role_), fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        role_ = other.role_;
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool InstanceLock::AcceptOne() {
    if (fd_ < 0) return false;
    Fd conn(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (conn.Get() < 0) return false;
    if (!PeerIsThisUser(conn.Get())) return false;
    // One byte into a fresh socket's empty buffer: never blocks.
    return ::send(conn.Get(), &kAnswer, 1, MSG_NOSIGNAL) == 1;
}

}  // namespace shell
