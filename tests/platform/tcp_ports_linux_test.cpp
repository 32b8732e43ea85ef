#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/tcp_ports.h"

namespace {

class Socket {
public:
    Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() { Close(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::uint16_t LocalPort(const Socket& socket) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    return ntohs(address.sin_port);
}

// Binds to a free loopback port and, when asked, listens on it.
std::uint16_t Bind(const Socket& socket, bool listen) {
    auto address = Loopback(0);
    if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
    if (listen && ::listen(socket.fd(), 4) != 0) return 0;
    return LocalPort(socket);
}

bool Contains(const std::vector<std::uint16_t>& ports, std::uint16_t port) {
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

TEST(TcpPortsLinuxTest, OnlyListeningSocketsOfTheProcess) {
    Socket listener;
    const std::uint16_t listening = Bind(listener, true);
    ASSERT_NE(listening, 0);
    Socket boundOnly;
    const std::uint16_t notListening = Bind(boundOnly, false);
    ASSERT_NE(notListening, 0);

    // An established connection in both directions: its ports are this
    // process's sockets too, but not listeners.
    Socket client;
    auto target = Loopback(listening);
    ASSERT_EQ(::connect(client.fd(), reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
    Socket accepted(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(accepted.fd(), 0);
    const std::uint16_t clientPort = LocalPort(client);

    auto ports = platform::ListeningTCPPorts(static_cast<std::uint32_t>(::getpid()));
    EXPECT_TRUE(Contains(ports, listening));
    EXPECT_FALSE(Contains(ports, notListening));
    EXPECT_FALSE(Contains(ports, clientPort));
    EXPECT_EQ(std::count(ports.begin(), ports.end(), listening), 1) << "the listener and the accepted socket share it";

    listener.Close();
    EXPECT_FALSE(Contains(platform::ListeningTCPPorts(static_cast<std::uint32_t>(::getpid())), listening));
}

TEST(TcpPortsLinuxTest, AnotherProcessDoesNotOwnOurListener) {
    Socket listener;
    const std::uint16_t listening = Bind(listener, true);
    ASSERT_NE(listening, 0);

    // A child that holds no socket of its own (it closes the inherited one
    // by exec's close-on-exec) and waits to be ended.
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    char byte;
    // The pipe's write end closes at exec, so this returns once the child
    // no longer shares our descriptors.
    (void)::read(ready[0], &byte, 1);
    ::close(ready[0]);

    EXPECT_FALSE(Contains(platform::ListeningTCPPorts(static_cast<std::uint32_t>(child)), listening));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST(TcpPortsLinuxTest, NoSuchProcessGivesNoPorts) {
    // Linux process ids stay below 2^22.
    EXPECT_TRUE(platform::ListeningTCPPorts(0x7FFFFFF0u).empty());
}

}  // namespace
