// Mixxx's window title rules.
#include "fuzz_support.h"
#include "nowplaying/mixxx.h"

// The window title text is run through all three Mixxx rules on every input.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    std::string_view title = fuzz::Text(data, size);
    (void)nowplaying::isMixxxProcessName(title);
    auto display = nowplaying::parseMixxxWindowTitle(title);
    // A display taken from a title can never be longer than that title.
    if (display) FUZZ_CHECK(display->size() <= title.size());
    // With no display, the raw title goes to the splitter.
    auto split = nowplaying::splitMixxxDisplay(display ? *display : title);
    if (split) FUZZ_CHECK(!split->artist.empty() && !split->title.empty());
    return 0;
}
