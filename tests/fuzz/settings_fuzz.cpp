// The settings file: decoding, then the migrations and range rules. A decoded
// file, normalised, writes back and reads again as the same settings, and
// normalising twice changes nothing.
#include "config/store.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    auto decoded = config::DecodeConfig(fuzz::Text(data, size));
    if (!decoded) return 0;
    config::Config cfg = *decoded;
    config::normalize(cfg);
    config::Config twice = cfg;
    config::normalize(twice);
    FUZZ_CHECK(twice == cfg);
    auto text = core::json::Encode(cfg, 2);
    FUZZ_CHECK(text.has_value());
    auto again = config::DecodeConfig(*text);
    FUZZ_CHECK(again.has_value());
    config::normalize(*again);
    FUZZ_CHECK(*again == cfg);
    return 0;
}
