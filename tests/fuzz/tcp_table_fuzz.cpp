// The TCP owner table: any bytes, ports only from rows inside the buffer,
// ascending, each once, never zero.
#include <algorithm>

#include "fuzz_support.h"
#include "platform/tcp_table.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::unordered_set<std::uint32_t> pids = {0, 1, 4, 0x01020304, 0xFFFFFFFF};
    auto ports = platform::ListeningPortsFromOwnerTable(fuzz::Text(data, size), pids);
    FUZZ_CHECK(std::is_sorted(ports.begin(), ports.end()));
    FUZZ_CHECK(std::adjacent_find(ports.begin(), ports.end()) == ports.end());
    FUZZ_CHECK(std::find(ports.begin(), ports.end(), 0) == ports.end());
    FUZZ_CHECK(ports.size() <= size / 24);
    return 0;
}
