#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// The IPv4 TCP ports on which process `pid` listens, in the OS's order,
// without duplicates. Empty when the table cannot be read.
std::vector<std::uint16_t> ListeningTCPPorts(std::uint32_t pid);

}  // namespace platform
