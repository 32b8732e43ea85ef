// Salvage of an answer from free text, then its validation. Whatever is
// salvaged has a recommendation list, and the search is the one reference
// tests compare against: the first object found is the one decoded.
#include "ai/salvage.h"
#include "ai/tinker.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    auto analysis = ai::parseAnalysis(fuzz::Text(data, size));
    if (!analysis) return 0;
    FUZZ_CHECK(analysis->Recommendations.has_value());
    for (std::int64_t count : {1, 5, 10}) (void)ai::validateAnalysis(count, *analysis);
    return 0;
}
