/*
 * Implements the same loopback services with Winsock, CNG and a console control handler. Winsock
 * is started once, on the first ListenLoopback, and stays up. The listener is created
 * non-inheritable and made non-blocking with FIONBIO only after it is bound and listening;
 * accepted sockets are switched the same way. Waits use WSAPoll, errors are reported as the
 * numeric WSAGetLastError code, and random bytes come from the system-preferred generator.
 * InterruptCatcher adds a console handler that only sets an atomic flag, and removes it when
 * destroyed.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>

#include <atomic>
#include <mutex>
#include <string>

#include "platform/loopback.h"

namespace platform::net {

namespace {

// SOCKET and Handle are both pointer-sized, so the cast keeps the value; kInvalid's -1 becomes
// INVALID_SOCKET.
SOCKET Raw(const Socket& s) { return static_cast<SOCKET>(s.Get()); }

// Winsock needs starting once per process; it stays up until the process ends.
bool StartWinsock() {
    // A function-local static is initialised once even with concurrent callers, and a failed start
    // is remembered, so later calls fail without trying again.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

bool Wait(const Socket& s, short events, std::chrono::milliseconds wait) {
    // Like poll, WSAPoll also reports errors and hang-ups, so true may mean the next Recv or Send
    // fails or returns 0; a timeout or a WSAPoll error gives false.
    WSAPOLLFD p{Raw(s), events, 0};
    return ::WSAPoll(&p, 1, static_cast<INT>(wait.count())) > 0;
}

// Must run right after the failing Winsock call, before another call replaces the thread's last
// error.
std::string LastSocketError() { return "winsock error " + std::to_string(::WSAGetLastError()); }

}  // namespace

void Socket::Close() {
    if (handle_ != kInvalid) ::closesocket(static_cast<SOCKET>(handle_));
    handle_ = kInvalid;
}

core::Result<Listener> ListenLoopback(int port) {
    if (port < 0 || port > 65535) return core::Fail("listen on 127.0.0.1: port " + std::to_string(port) + " is out of range");
    if (!StartWinsock()) return core::Fail("listen on 127.0.0.1: winsock failed to start");
    // WSA_FLAG_NO_HANDLE_INHERIT keeps programs started by this process from inheriting the
    // listener.
    SOCKET raw = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (raw == INVALID_SOCKET) return core::Fail("listen on 127.0.0.1: " + LastSocketError());
    // Owned from here on, so each failure return below closes the socket.
    Socket s(static_cast<Socket::Handle>(raw));
    // No other program may bind the same port while we listen on it.
    BOOL on = TRUE;
    ::setsockopt(raw, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u_short>(port));
    int len = sizeof addr;
    u_long nonBlocking = 1;
    // Non-blocking mode is set last; whichever step fails, the last Winsock error is read into the
    // message before s closes the socket.
    if (::bind(raw, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(raw, SOMAXCONN) != 0 ||
        ::getsockname(raw, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::ioctlsocket(raw, FIONBIO, &nonBlocking) != 0) {
        return core::Fail("listen on 127.0.0.1:" + std::to_string(port) + ": " + LastSocketError());
    }
    Listener l;
    // With port 0, getsockname has filled in the port the system chose, so callers learn the real
    // port here.
    l.Port = ntohs(addr.sin_port);
    l.Socket = std::move(s);
    return l;
}

Socket Accept(const Socket& listener) {
    // With the listener non-blocking, WSAEWOULDBLOCK when nobody waits, like any other error,
    // gives an invalid Socket.
    SOCKET raw = ::accept(Raw(listener), nullptr, nullptr);
    if (raw == INVALID_SOCKET) return Socket();
    Socket s(static_cast<Socket::Handle>(raw));
    u_long nonBlocking = 1;
    // If the mode cannot be set, returning an empty Socket drops s, which closes the accepted
    // connection.
    if (::ioctlsocket(raw, FIONBIO, &nonBlocking) != 0) return Socket();
    return s;
}

bool WaitReadable(const Socket& s, std::chrono::milliseconds wait) { return Wait(s, POLLRDNORM, wait); }
bool WaitWritable(const Socket& s, std::chrono::milliseconds wait) { return Wait(s, POLLWRNORM, wait); }

long Recv(const Socket& s, char* buffer, std::size_t size) {
    int n = ::recv(Raw(s), buffer, static_cast<int>(size), 0);
    if (n >= 0) return n;
    int err = ::WSAGetLastError();
    // WSAEINTR is grouped with would-block as on Linux; a return of 0 still means the peer
    // finished sending.
    return err == WSAEWOULDBLOCK || err == WSAEINTR ? kWouldBlock : kFailed;
}

long Send(const Socket& s, const char* data, std::size_t size) {
    int n = ::send(Raw(s), data, static_cast<int>(size), 0);
    if (n >= 0) return n;
    int err = ::WSAGetLastError();
    return err == WSAEWOULDBLOCK || err == WSAEINTR ? kWouldBlock : kFailed;
}

void ShutdownSend(const Socket& s) { ::shutdown(Raw(s), SD_SEND); }

}  // namespace platform::net

namespace platform {

core::Status RandomBytes(std::span<unsigned char> out) {
    NTSTATUS status = ::BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // A negative NTSTATUS is an error; success and informational codes are not negative.
    if (status < 0) return core::Fail("random bytes: BCryptGenRandom failed");
    return {};
}

namespace {

std::atomic<bool> interrupted{false};

// Runs on a thread the system creates for the event, hence the atomic flag; TRUE stops the next
// handler, the one that would end the process, while FALSE passes close, logoff and shutdown
// events on.
BOOL WINAPI OnConsoleControl(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        interrupted.store(true);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

InterruptCatcher::InterruptCatcher() {
    // Cleared first, so a Ctrl+C caught under an earlier catcher is not reported again.
    interrupted.store(false);
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

// Removing only this handler puts back whatever handling came before, since the others in the
// process's list were never touched.
InterruptCatcher::~InterruptCatcher() { ::SetConsoleCtrlHandler(OnConsoleControl, FALSE); }

bool InterruptCatcher::Caught() const { return interrupted.load(); }

}  // namespace platform
