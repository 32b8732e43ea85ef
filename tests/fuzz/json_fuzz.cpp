// The JSON reader: whatever it accepts writes back to a text that reads as
// the same value, within the nesting limit.
#include "core/json.h"
#include "fuzz_support.h"
#include "models/records.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    auto parsed = core::json::Parse(fuzz::Text(data, size));
    if (!parsed) return 0;
    auto text = core::json::Encode(*parsed);
    FUZZ_CHECK(text.has_value());
    auto again = core::json::Parse(*text);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *parsed);
    // The record readers on the same value: any member shape, no crash.
    models::Analysis analysis;
    (void)models::Read(*parsed, analysis, "");
    return 0;
}
