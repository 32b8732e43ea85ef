#pragma once

// A plain TCP server socket on 127.0.0.1, for browser mode, plus the other
// small OS services that server needs: random bytes for its token and a
// catch of Ctrl+C / SIGINT / SIGTERM that ends it in order.
// Sockets are non-blocking: callers wait with WaitReadable/WaitWritable in
// short slices and look at their own stop flag in between.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"

namespace platform::net {

class Socket {
public:
    using Handle = std::intptr_t;
    static constexpr Handle kInvalid = -1;

    Socket() = default;
    explicit Socket(Handle h) : handle_(h) {}
    ~Socket() { Close(); }
    Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = kInvalid; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool Valid() const { return handle_ != kInvalid; }
    Handle Get() const { return handle_; }
    void Close();

private:
    Handle handle_ = kInvalid;
};

struct Listener {
    net::Socket Socket;
    int Port = 0;
};

// Listens on 127.0.0.1 only; port 0 lets the system pick a free one.
core::Result<Listener> ListenLoopback(int port);
// A waiting connection (non-blocking), or an invalid socket when none waits.
Socket Accept(const Socket& listener);

// True when the socket is readable (data or end of stream) / writable before
// `wait` passes.
bool WaitReadable(const Socket& s, std::chrono::milliseconds wait);
bool WaitWritable(const Socket& s, std::chrono::milliseconds wait);

// Bytes moved (> 0), 0 at end of stream (Recv only), kWouldBlock or kFailed.
inline constexpr long kWouldBlock = -1;
inline constexpr long kFailed = -2;
long Recv(const Socket& s, char* buffer, std::size_t size);
long Send(const Socket& s, const char* data, std::size_t size);
// Ends the sending side: the peer reads what was sent and then end of
// stream, while this side can still read what the peer sends.
void ShutdownSend(const Socket& s);

}  // namespace platform::net

namespace platform {

// Fills `out` from the system's cryptographic random source.
core::Status RandomBytes(std::span<unsigned char> out);

// While one exists, Ctrl+C, SIGINT and SIGTERM (on Windows Ctrl+C and
// Ctrl+Break) no longer end the process but set a flag, read with
// Caught(). The previous handling comes back when it is destroyed. One at a
// time.
class InterruptCatcher {
public:
    InterruptCatcher();
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;

    bool Caught() const;
};

}  // namespace platform
