/*
 * Builds byte images of the Windows TCP owner table and checks that ListeningPortsFromOwnerTable
 * returns the listening ports of the given process ids, each once and in ascending order. Rows
 * with port 0 are left out, and the high 16 bits of the port value are ignored. A header count
 * larger or smaller than the buffer, a row cut short, trailing bytes and input shorter than the
 * count all yield only the whole rows actually present, or none.
 */
#include "platform/tcp_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// One row of the owner table as Windows lays it out: six little-endian
// 32-bit values; the port value holds the port in network byte order in its
// low 16 bits, and whatever the high 16 bits carry is not part of the port.
struct Row {
    std::uint32_t state = 2;  // MIB_TCP_STATE_LISTEN
    // Written little-endian this becomes bytes 7F 00 00 01, the loopback address 127.0.0.1.
    std::uint32_t localAddress = 0x0100007F;
    // Held in host order here; Table writes it high byte first, as the network order in the low 16
    // bits requires.
    std::uint16_t port = 0;
    std::uint16_t portHighBits = 0;
    std::uint32_t pid = 0;
};

// Lowest byte first: 0x0100007F is written as 7F 00 00 01.
void appendLE32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

// The count is taken apart from the rows so that cases can claim more or fewer rows than are
// written. Each row is 24 bytes after the 4-byte count.
std::string Table(std::uint32_t count, const std::vector<Row>& rows) {
    std::string bytes;
    appendLE32(bytes, count);
    for (const Row& row : rows) {
        appendLE32(bytes, row.state);
        appendLE32(bytes, row.localAddress);
        bytes.push_back(static_cast<char>(row.port >> 8));
        bytes.push_back(static_cast<char>(row.port & 0xFF));
        // The high bits follow the port bytes in little-endian order, filling out the 32-bit
        // value.
        bytes.push_back(static_cast<char>(row.portHighBits & 0xFF));
        bytes.push_back(static_cast<char>(row.portHighBits >> 8));
        appendLE32(bytes, 0);  // remote address
        appendLE32(bytes, 0);  // remote port
        appendLE32(bytes, row.pid);
    }
    return bytes;
}

std::string Table(const std::vector<Row>& rows) { return Table(static_cast<std::uint32_t>(rows.size()), rows); }

TEST(TcpTableTest, PortsOfTheGivenProcessesFromCraftedTables) {
    const std::vector<Row> mixed = {
        {.port = 9000, .pid = 42},
        {.port = 80, .pid = 42},
        {.port = 443, .pid = 7},
        {.port = 9000, .pid = 43},
        {.port = 0, .pid = 42},
        {.port = 0x1234, .portHighBits = 0xBEEF, .pid = 43},
    };
    struct Case {
        const char* name;
        std::string table;
        std::unordered_set<std::uint32_t> pids;
        std::vector<std::uint16_t> want;
    };
    std::string withTail = Table(mixed);
    withTail.append("\x01\x02\x03", 3);
    std::string cutInRow = Table(mixed);
    // 4 count bytes, two whole 24-byte rows and 10 bytes of the third make 62 bytes. The third row
    // (443 for pid 7) is cut, so only 80 and 9000 from the first two rows remain.
    cutInRow.resize(4 + 24 * 2 + 10);
    // In mixed, pid 42's port-0 row never appears in any expected list. The 9000 that pids 42 and
    // 43 share appears once.
    const std::vector<Case> cases = {
        {"one process, lowest port first", Table(mixed), {42}, {80, 9000}},
        {"several processes, a shared port once", Table(mixed), {42, 43}, {80, 0x1234, 9000}},
        {"no row of that process", Table(mixed), {99}, {}},
        {"high bits of the port value are ignored", Table(mixed), {43}, {0x1234, 9000}},
        {"port bytes read most significant first", Table({{.port = 0x0102, .pid = 1}}), {1}, {0x0102}},
        {"bytes after the last row are ignored", withTail, {7}, {443}},
        {"empty table", Table({}), {42}, {}},
        {"fewer than four bytes", std::string("\x01\x00", 2), {42}, {}},
        {"nothing at all", std::string(), {42}, {}},
        {"a count beyond the buffer reads only whole rows", Table(1000, mixed), {42, 7}, {80, 443, 9000}},
        {"a row cut off by the end is not read", cutInRow, {42, 7}, {80, 9000}},
        {"a count of zero reads no row", Table(0, mixed), {42}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::ListeningPortsFromOwnerTable(c.table, c.pids), c.want);
    }
}

TEST(TcpTableTest, OwningProcessIdUsesAllFourBytes) {
    // Process ids that differ only in their high bytes must not be confused.
    const std::string table = Table({{.port = 1000, .pid = 0x00010005}, {.port = 2000, .pid = 0x05000001}});
    // Both pids have low byte 5 or 1. Matching only on a shorter slice would confuse them with
    // each other, or with the plain 5 and 1 below.
    EXPECT_EQ(platform::ListeningPortsFromOwnerTable(table, {0x00010005}), std::vector<std::uint16_t>{1000});
    EXPECT_EQ(platform::ListeningPortsFromOwnerTable(table, {0x05000001}), std::vector<std::uint16_t>{2000});
    EXPECT_TRUE(platform::ListeningPortsFromOwnerTable(table, {5, 1}).empty());
}

}  // namespace
