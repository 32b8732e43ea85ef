/*
 * Turns the raw owner-table bytes into a sorted list of ports for the given processes, with no
 * duplicates. Each 32-bit value is assembled byte by byte, so the result depends neither on the
 * host's byte order nor on the buffer's alignment.
 */
#include "platform/tcp_table.h"

#include <algorithm>
#include <cstddef>

namespace platform {

namespace {

constexpr std::size_t kCountSize = 4;
constexpr std::size_t kRowSize = 24;
constexpr std::size_t kLocalPortOffset = 8;
constexpr std::size_t kOwningPidOffset = 20;

std::uint8_t byteAt(std::string_view table, std::size_t at) { return static_cast<std::uint8_t>(table[at]); }

std::uint32_t littleEndian32(std::string_view table, std::size_t at) {
    return static_cast<std::uint32_t>(byteAt(table, at)) | static_cast<std::uint32_t>(byteAt(table, at + 1)) << 8 |
           static_cast<std::uint32_t>(byteAt(table, at + 2)) << 16 |
           static_cast<std::uint32_t>(byteAt(table, at + 3)) << 24;
}

}  // namespace

std::vector<std::uint16_t> ListeningPortsFromOwnerTable(std::string_view table,
                                                        const std::unordered_set<std::uint32_t>& pids) {
    std::vector<std::uint16_t> ports;
    if (table.size() < kCountSize) return ports;
    const std::uint32_t count = littleEndian32(table, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Row i starts after the count. For i = 2 that is 4 + 2 * 24 = 52, so its port value sits
        // at 60 and its owner pid at 72.
        const std::size_t row = kCountSize + static_cast<std::size_t>(i) * kRowSize;
        if (row + kRowSize > table.size()) break;
        if (!pids.contains(littleEndian32(table, row + kOwningPidOffset))) continue;
        // The low 16 bits of the little-endian value are its first two bytes,
        // and those hold the port most significant byte first.
        const auto port = static_cast<std::uint16_t>(byteAt(table, row + kLocalPortOffset) << 8 |
                                                     byteAt(table, row + kLocalPortOffset + 1));
        // Example: first bytes 0x1F, 0x90 give 0x1F90 = 8080; rows with port zero are dropped.
        if (port != 0) ports.push_back(port);
    }
    // Sorting first lets unique remove every duplicate, since it only merges neighbouring equal
    // values.
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

}  // namespace platform
