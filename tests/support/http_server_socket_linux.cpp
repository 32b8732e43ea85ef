/*
 * Implements the socket layer for Linux with non-blocking descriptors and poll. Every socket is
 * created close-on-exec; listening and connecting sockets become non-blocking only after bind,
 * listen or connect, so connect completes as a blocking call, while accepted sockets come back
 * non-blocking from accept4 itself. Recv and Send turn errno into the shared kWouldBlock and
 * kFailed codes.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "support/http_server_socket.h"

namespace testsupport::sock {

namespace {

// Adds O_NONBLOCK to the existing flags; fcntl errors are not checked.
void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

bool Wait(Handle s, short events, std::chrono::milliseconds wait) {
    pollfd p{static_cast<int>(s), events, 0};
    int rc = ::poll(&p, 1, static_cast<int>(wait.count()));
    // poll returns 0 on timeout and -1 on error (EINTR included), and both give false, so callers
    // just try again.
    return rc > 0;
}

}  // namespace

Library::Library() = default;
Library::~Library() = default;

Handle ListenLoopback(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname then reads the chosen one back into
    // addr.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // errno is saved before close can change it.
        int err = errno;
        ::close(fd);
        throw std::runtime_error(std::string("listen on 127.0.0.1: ") + std::strerror(err));
    }
    SetNonBlocking(fd);
    // sin_port is in network byte order, so ntohs gives the number to hand back.
    port = ntohs(addr.sin_port);
    return fd;
}

Handle Accept(Handle listener) {
    int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    return fd < 0 ? kInvalid : fd;
}

Handle ConnectLoopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kInvalid;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return kInvalid;
    }
    SetNonBlocking(fd);
    return fd;
}

bool WaitReadable(Handle s, std::chrono::milliseconds wait) { return Wait(s, POLLIN, wait); }
bool WaitWritable(Handle s, std::chrono::milliseconds wait) { return Wait(s, POLLOUT, wait); }

long Recv(Handle s, char* buffer, std::size_t size) {
    ssize_t n = ::recv(static_cast<int>(s), buffer, size, 0);
    if (n >= 0) return static_cast<long>(n);
    // EINTR counts as would-block, so an interrupted call is simply retried by the caller.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return kWouldBlock;
    return kFailed;
}

long Send(Handle s, const char* data, std::size_t size) {
    // MSG_NOSIGNAL: a client that hung up must not kill the test with SIGPIPE.
    ssize_t n = ::send(static_cast<int>(s), data, size, MSG_NOSIGNAL);
    // 0 is passed through, though for send it only happens when size is 0.
    if (n >= 0) return static_cast<long>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return kWouldBlock;
    return kFailed;
}

void Close(Handle s) {
    if (s != kInvalid) ::close(static_cast<int>(s));
}

}  // namespace testsupport::sock
