// rekordbox's deck layout from a tree of names and rectangles, and the choice
// of the playing deck between two readings.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "nowplaying/rekordbox.h"

namespace {

double coordinate(FuzzedDataProvider& in) {
    // Mostly window-sized numbers, sometimes anything a double holds.
    if (in.ConsumeBool()) return in.ConsumeFloatingPoint<double>();
    return in.ConsumeIntegralInRange<int>(-200, 3000);
}

nowplaying::uiaRect rect(FuzzedDataProvider& in) {
    // The elements of a braced list are evaluated left to right, so the four coordinates always
    // take input bytes in member order.
    return {coordinate(in), coordinate(in), coordinate(in), coordinate(in)};
}

std::vector<nowplaying::uiaText> texts(FuzzedDataProvider& in) {
    std::vector<nowplaying::uiaText> out;
    // At most 40 texts, and fewer when the input runs out first, since each pass checks the
    // remaining bytes.
    const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 40);
    for (std::size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
        std::string name = in.ConsumeRandomLengthString(24);
        // An empty name becomes "x", so every text passed to the layout reader has a non-empty
        // name.
        if (name.empty()) name = "x";
        out.push_back({std::move(name), rect(in)});
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const nowplaying::uiaRect window = rect(in);
    // Two lists read one after the other from the input act as two successive readings of the same
    // window.
    auto first = nowplaying::parseRekordboxDecks(texts(in), window);
    auto second = nowplaying::parseRekordboxDecks(texts(in), window);
    // The first selection starts from empty clocks, and its clocks feed the second, so a choice
    // that depends on the earlier reading is exercised.
    auto before = nowplaying::selectRekordboxDeck(first, {});
    auto now = nowplaying::selectRekordboxDeck(second, before.clocks);
    if (now.deck) {
        // A chosen deck must be found again by its own fingerprint in the reading it came from,
        // unless that fingerprint is empty.
        auto again = nowplaying::rekordboxDeckByFingerprint(second, nowplaying::rekordboxFingerprint(*now.deck));
        FUZZ_CHECK(again.has_value() || nowplaying::rekordboxFingerprint(*now.deck).empty());
    }
    return 0;
}
