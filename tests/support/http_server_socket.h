#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// The few socket calls the test HTTP server and the raw test client need, so
// that they stay free of POSIX/Winsock differences. All sockets are non-blocking:
// the server waits with WaitReadable/WaitWritable in short slices and checks
// whether it is being stopped in between.
namespace testsupport::sock {

using Handle = std::intptr_t;
inline constexpr Handle kInvalid = -1;

// Winsock needs WSAStartup before any call; elsewhere this does nothing.
class Library {
public:
    Library();
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
};

// A listening socket on 127.0.0.1 with a port the system picks; throws
// std::runtime_error when that fails.
Handle ListenLoopback(std::uint16_t& port);
// A connection waiting on `listener`, or kInvalid when there is none.
Handle Accept(Handle listener);
// A connection to 127.0.0.1:port, or kInvalid when it is refused.
Handle ConnectLoopback(std::uint16_t port);

// True when the socket has data (or end of stream) before `wait` passes.
bool WaitReadable(Handle s, std::chrono::milliseconds wait);
bool WaitWritable(Handle s, std::chrono::milliseconds wait);

// Bytes moved (> 0), 0 at end of stream (Recv only), kWouldBlock, or kFailed.
inline constexpr long kWouldBlock = -1;
inline constexpr long kFailed = -2;
long Recv(Handle s, char* buffer, std::size_t size);
long Send(Handle s, const char* data, std::size_t size);

void Close(Handle s);

}  // namespace testsupport::sock
