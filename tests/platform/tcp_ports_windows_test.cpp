/*
 * Checks ListeningTCPPorts on Windows against live sockets. Each test starts Winsock, binds
 * loopback sockets with Bind (one listening, one only bound) and asks for the ports owned by the
 * process id from OwnerOfOurSockets. A port must appear only while its socket listens. The result
 * must also come back sorted.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/tcp_ports.h"

namespace {

class WinsockSession {
public:
    // Asks for Winsock 2.2; ok_ records success so that WSACleanup runs only after a WSAStartup
    // that worked.
    WinsockSession() { ok_ = WSAStartup(MAKEWORD(2, 2), &data_) == 0; }
    ~WinsockSession() {
        if (ok_) WSACleanup();
    }
    bool ok() const { return ok_; }

private:
    WSADATA data_{};
    bool ok_ = false;
};

class Socket {
public:
    // The socket can be INVALID_SOCKET if creation fails; Close then skips closesocket, and Bind
    // fails and returns 0.
    Socket() : s_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {}
    ~Socket() { Close(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    SOCKET get() const { return s_; }
    void Close() {
        if (s_ != INVALID_SOCKET) ::closesocket(s_);
        s_ = INVALID_SOCKET;
    }

private:
    SOCKET s_;
};

// Binds to a free loopback port and, when asked, listens on it.
std::uint16_t Bind(const Socket& socket, bool listen) {
    // The port stays 0, so bind picks a free one, which getsockname reads back. Any failed step
    // returns 0, which no test accepts as a port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
    if (listen && ::listen(socket.get(), 4) != 0) return 0;
    // Winsock's getsockname takes an int length, not a socklen_t.
    int size = sizeof address;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    return ntohs(address.sin_port);
}

// Wine 8 fills the table from the host's sockets but gives every row the
// owning process id 0, so there the test's own listener is found as 0's.
std::uint32_t OwnerOfOurSockets() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Only Wine's ntdll exports wine_get_version, so finding it tells Wine from Windows.
    bool wine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    return wine ? 0 : GetCurrentProcessId();
}

bool Contains(const std::vector<std::uint16_t>& ports, std::uint16_t port) {
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

TEST(TcpPortsWindowsTest, ListenersOfThisProcessFromTheSystemTable) {
    WinsockSession winsock;
    ASSERT_TRUE(winsock.ok());
    Socket listener;
    const std::uint16_t listening = Bind(listener, true);
    ASSERT_NE(listening, 0);
    Socket boundOnly;
    const std::uint16_t notListening = Bind(boundOnly, false);
    ASSERT_NE(notListening, 0);

    const std::uint32_t owner = OwnerOfOurSockets();
    auto ports = platform::ListeningTCPPorts(owner);
    EXPECT_TRUE(Contains(ports, listening));
    EXPECT_FALSE(Contains(ports, notListening));
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));

    // Once closed, the port must drop out of a fresh table query.
    listener.Close();
    EXPECT_FALSE(Contains(platform::ListeningTCPPorts(owner), listening));
}

TEST(TcpPortsWindowsTest, AnotherProcessIdOwnsNoneOfOurListeners) {
    WinsockSession winsock;
    ASSERT_TRUE(winsock.ok());
    Socket listener;
    const std::uint16_t listening = Bind(listener, true);
    ASSERT_NE(listening, 0);
    // Windows process ids are multiples of 4, so this one owns nothing.
    EXPECT_FALSE(Contains(platform::ListeningTCPPorts(OwnerOfOurSockets() + 1), listening));
}

}  // namespace
