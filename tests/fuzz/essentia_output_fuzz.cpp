// The Essentia extractor's JSON output, read for its four measurements. What
// decodes writes back in the extractor's shape and decodes to the same
// measurements.
#include "audioanalysis/analyzer.h"
#include "core/json.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    auto features = audioanalysis::DecodeExtractorOutput(fuzz::Text(data, size));
    if (!features) {
        FUZZ_CHECK(!features.error().Text().empty());
        return 0;
    }
    core::json::Writer w;
    w.BeginObject();
    w.Key("rhythm");
    w.BeginObject();
    w.Member("bpm", features->BPM);
    w.EndObject();
    w.Key("tonal");
    w.BeginObject();
    w.Key("key_edma");
    w.BeginObject();
    w.Member("key", features->Key);
    w.Member("scale", features->Scale);
    w.EndObject();
    w.EndObject();
    w.Key("lowlevel");
    w.BeginObject();
    w.Member("average_loudness", features->Loudness);
    w.EndObject();
    w.EndObject();
    auto text = std::move(w).Finish();
    FUZZ_CHECK(text.has_value());
    auto again = audioanalysis::DecodeExtractorOutput(*text);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *features);
    return 0;
}
