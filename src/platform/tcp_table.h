#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace platform {

// Reads the owner table that GetExtendedTcpTable fills for AF_INET and
// TCP_TABLE_OWNER_PID_LISTENER: a 32-bit row count, then rows of six 32-bit
// values (state, local address, local port, remote address, remote port,
// owning process id), little-endian as Windows lays them out. The local port
// sits in the low 16 bits of its value in network byte order.
//
// Returns the non-zero local ports of the rows owned by one of `pids`, each
// once, ascending. Rows that do not lie wholly within `table` are ignored, so
// a count larger than the buffer cannot read past it. Kept apart from the
// Windows call so that crafted tables can be checked on any OS.
std::vector<std::uint16_t> ListeningPortsFromOwnerTable(std::string_view table,
                                                        const std::unordered_set<std::uint32_t>& pids);

}  // namespace platform
