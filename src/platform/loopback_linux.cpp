/*
 * Implements the loopback server services with POSIX calls: non-blocking, close-on-exec sockets,
 * poll for the waits, libsodium for random bytes and sigaction for interrupts. The socket
 * functions cast Socket's intptr_t handle back to an int descriptor. InterruptCatcher's
 * constructor saves the earlier SIGINT and SIGTERM actions in file-level statics that its
 * destructor puts back. The signal handler only stores an atomic flag that Caught reads.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/loopback.h"

namespace platform::net {

namespace {

bool Wait(const Socket& s, short events, std::chrono::milliseconds wait) {
    // poll reports POLLERR and POLLHUP even when not asked, so true can mean an error or hang-up
    // that the next Recv or Send reports; a timeout or a poll failure gives false.
    pollfd p{static_cast<int>(s.Get()), events, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

}  // namespace

void Socket::Close() {
    if (handle_ != kInvalid) ::close(static_cast<int>(handle_));
    handle_ = kInvalid;
}

core::Result<Listener> ListenLoopback(int port) {
    if (port < 0 || port > 65535) return core::Fail("listen on 127.0.0.1: port " + std::to_string(port) + " is out of range");
    // SOCK_NONBLOCK on the listener is what lets Accept return at once when no connection waits.
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.Valid()) return core::Fail(std::string("listen on 127.0.0.1: ") + std::strerror(errno));
    // A restart on the same port should not wait for the last run's closed
    // connections; Linux still refuses a port another socket listens on.
    int on = 1;
    ::setsockopt(static_cast<int>(s.Get()), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t len = sizeof addr;
    int fd = static_cast<int>(s.Get());
    // getsockname reads the bound address back, so with port 0 Listener.Port is the port the
    // kernel picked; on any failure s closes the socket as the function returns.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return core::Fail("listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
    }
    Listener l;
    l.Port = ntohs(addr.sin_port);
    l.Socket = std::move(s);
    return l;
}

Socket Accept(const Socket& listener) {
    int fd = ::accept4(static_cast<int>(listener.Get()), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // On the non-blocking listener accept4 fails with EAGAIN when nothing waits, which becomes an
    // invalid Socket; the new socket gets its own non-blocking and close-on-exec flags.
    return Socket(fd < 0 ? Socket::kInvalid : fd);
}

bool WaitReadable(const Socket& s, std::chrono::milliseconds wait) { return Wait(s, POLLIN, wait); }
bool WaitWritable(const Socket& s, std::chrono::milliseconds wait) { return Wait(s, POLLOUT, wait); }

long Recv(const Socket& s, char* buffer, std::size_t size) {
    ssize_t n = ::recv(static_cast<int>(s.Get()), buffer, size, 0);
    if (n >= 0) return static_cast<long>(n);
    // EINTR counts as would-block because the catcher's handler is installed without SA_RESTART,
    // so a caught signal can interrupt recv.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return kWouldBlock;
    return kFailed;
}

long Send(const Socket& s, const char* data, std::size_t size) {
    // MSG_NOSIGNAL: a browser tab that closed must not end the program with SIGPIPE.
    ssize_t n = ::send(static_cast<int>(s.Get()), data, size, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return kWouldBlock;
    return kFailed;
}

void ShutdownSend(const Socket& s) { ::shutdown(static_cast<int>(s.Get()), SHUT_WR); }

}  // namespace platform::net

namespace platform {

core::Status RandomBytes(std::span<unsigned char> out) {
    // sodium_init returns 1 when already started, so calling it on every request is allowed; only
    // a negative result is a failure.
    if (sodium_init() < 0) return core::Fail("random bytes: libsodium failed to start");
    randombytes_buf(out.data(), out.size());
    return {};
}

namespace {

// Shared by the handler and Caught; atomic so that a store made in signal context is seen by the
// code that polls it.
std::atomic<bool> interrupted{false};
// Written by the constructor and read back by the destructor, which is why only one
// InterruptCatcher may exist at a time.
struct sigaction previousInt;
struct sigaction previousTerm;

extern "C" void OnInterrupt(int) { interrupted.store(true); }

}  // namespace

InterruptCatcher::InterruptCatcher() {
    // Cleared first, so a signal caught under an earlier catcher is not reported by this one.
    interrupted.store(false);
    // Zero-initialised, so sa_flags has no SA_RESTART and interrupted system calls fail with EINTR
    // instead of resuming.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &previousInt);
    ::sigaction(SIGTERM, &action, &previousTerm);
}

InterruptCatcher::~InterruptCatcher() {
    ::sigaction(SIGINT, &previousInt, nullptr);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
}

bool InterruptCatcher::Caught() const { return interrupted.load(); }

}  // namespace platform
