/*
 * Implements the socket layer with Winsock. Library pairs WSAStartup with WSACleanup, so it must
 * outlive every socket. Sockets become non-blocking through ioctlsocket, waits use select with a
 * single socket, and a SOCKET is carried in the intptr_t Handle and cast back by Raw. Unlike
 * accept4 on Linux, accept returns a blocking socket here, so Accept sets non-blocking mode
 * itself. Failures are read from WSAGetLastError and turned into the shared kWouldBlock and
 * kFailed codes.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>
#include <string>

#include "support/http_server_socket.h"

namespace testsupport::sock {

namespace {

SOCKET Raw(Handle s) { return static_cast<SOCKET>(s); }

void SetNonBlocking(SOCKET s) {
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
}

bool Wait(Handle s, bool write, std::chrono::milliseconds wait) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(Raw(s), &set);
    // The wait is split into seconds and microseconds: kSlice's 20 ms gives {0, 20000}.
    timeval tv{static_cast<long>(wait.count() / 1000), static_cast<long>((wait.count() % 1000) * 1000)};
    // Winsock ignores select's first argument, so 0 is passed; a timeout returns 0 and an error
    // returns SOCKET_ERROR, and both give false.
    int rc = write ? ::select(0, nullptr, &set, nullptr, &tv) : ::select(0, &set, nullptr, nullptr, &tv);
    return rc > 0;
}

// WSAEINTR is treated like WSAEWOULDBLOCK, so the caller retries.
bool WouldBlock() {
    int err = ::WSAGetLastError();
    return err == WSAEWOULDBLOCK || err == WSAEINTR;
}

}  // namespace

Library::Library() {
    WSADATA data;
    // Requests Winsock version 2.2; the constructor throws if startup fails.
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
}

Library::~Library() { ::WSACleanup(); }

Handle ListenLoopback(std::uint16_t& port) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) throw std::runtime_error("socket: error " + std::to_string(::WSAGetLastError()));
    // Without this another socket could bind the same port on Windows.
    BOOL exclusive = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    // Winsock's getsockname takes an int length, not socklen_t.
    int len = sizeof addr;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 16) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        int err = ::WSAGetLastError();
        ::closesocket(s);
        throw std::runtime_error("listen on 127.0.0.1: error " + std::to_string(err));
    }
    SetNonBlocking(s);
    // ntohs turns the network-order port into the number handed back.
    port = ntohs(addr.sin_port);
    return static_cast<Handle>(s);
}

Handle Accept(Handle listener) {
    SOCKET s = ::accept(Raw(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) return kInvalid;
    SetNonBlocking(s);
    return static_cast<Handle>(s);
}

Handle ConnectLoopback(std::uint16_t port) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return kInvalid;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::closesocket(s);
        return kInvalid;
    }
    SetNonBlocking(s);
    return static_cast<Handle>(s);
}

bool WaitReadable(Handle s, std::chrono::milliseconds wait) { return Wait(s, false, wait); }
bool WaitWritable(Handle s, std::chrono::milliseconds wait) { return Wait(s, true, wait); }

long Recv(Handle s, char* buffer, std::size_t size) {
    // The size is narrowed to int, which Winsock's recv takes.
    int n = ::recv(Raw(s), buffer, static_cast<int>(size), 0);
    if (n >= 0) return n;
    return WouldBlock() ? kWouldBlock : kFailed;
}

long Send(Handle s, const char* data, std::size_t size) {
    int n = ::send(Raw(s), data, static_cast<int>(size), 0);
    if (n >= 0) return n;
    return WouldBlock() ? kWouldBlock : kFailed;
}

void Close(Handle s) {
    // kInvalid is skipped, so closing a handle that never opened does nothing.
    if (s != kInvalid) ::closesocket(Raw(s));
}

}  // namespace testsupport::sock
