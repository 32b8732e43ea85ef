// djay Pro's TSAF history records.
#include "fuzz_support.h"
#include "nowplaying/djay.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    std::string_view record = fuzz::Text(data, size);
    // The parser hands back the item together with a success flag, not an optional.
    auto [item, ok] = nowplaying::parseDjayHistoryItem(record);
    // Activity is checked only for a record that parsed, against the current clock.
    if (ok) (void)nowplaying::djayHistoryItemActive(std::chrono::system_clock::now(), item);
    (void)nowplaying::tsafTitleID(record);
    (void)nowplaying::tsafStringBefore(record, "title");
    (void)nowplaying::tsafFloatBefore(record, "startTime");
    return 0;
}
