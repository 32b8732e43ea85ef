#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/files.h"
#include "platform/tcp_ports.h"

namespace platform {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The inodes of the sockets that process `pid` holds open: its descriptors
// in /proc/<pid>/fd link to "socket:[<inode>]". Empty when the folder cannot
// be read (no such process, or another user's).
std::unordered_set<std::uint64_t> socketInodes(std::uint32_t pid) {
    std::unordered_set<std::uint64_t> inodes;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return inodes;
    constexpr std::string_view prefix = "socket:[";
    while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.') continue;
        char target[64];
        ssize_t n = ::readlinkat(::dirfd(dir.get()), entry->d_name, target, sizeof target);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) continue;
        std::string_view link(target, static_cast<std::size_t>(n));
        if (!link.starts_with(prefix) || !link.ends_with(']')) continue;
        link = link.substr(prefix.size(), link.size() - prefix.size() - 1);
        std::uint64_t inode = 0;
        auto [end, ec] = std::from_chars(link.data(), link.data() + link.size(), inode);
        if (ec == std::errc() && end == link.data() + link.size()) inodes.insert(inode);
    }
    return inodes;
}

bool parseHex(std::string_view text, std::uint32_t& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::vector<std::uint16_t> ListeningTCPPorts(std::uint32_t pid) {
    std::vector<std::uint16_t> ports;
    // The process's own descriptors first: a process without sockets costs
    // no read of the system-wide table.
    const auto inodes = socketInodes(pid);
    if (inodes.empty()) return ports;
    auto table = ReadFile("/proc/net/tcp");
    if (!table) return ports;

    // Rows after the heading: "sl local_address rem_address st ... inode",
    // the local address as hexadecimal "ADDRESS:PORT", the state 0A for LISTEN.
    std::istringstream lines(*table);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        std::uint64_t inode = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
            continue;
        }
        if (state != "0A" || !inodes.contains(inode)) continue;
        auto colon = local.rfind(':');
        std::uint32_t port = 0;
        if (colon == std::string::npos || !parseHex(std::string_view(local).substr(colon + 1), port)) continue;
        if (port == 0 || port > 0xFFFF) continue;
        if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(static_cast<std::uint16_t>(port));
    }
    return ports;
}

}  // namespace platform
