// VirtualDJ's files and endpoint: a history playlist, a tracklist, and the
// Network Control answer, separated in one input by "\n=====\n".
#include "fuzz_support.h"
#include "nowplaying/virtualdj.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    // Once the separator runs out, NextPart returns empty views, so an input with fewer separators
    // leaves the later parts empty.
    std::string_view rest = fuzz::Text(data, size);
    std::string_view playlist = fuzz::NextPart(rest);
    std::string_view tracklist = fuzz::NextPart(rest);
    std::string_view answer = fuzz::NextPart(rest);

    // An entry is accepted only with a positive song length, and its time label and path then look
    // up metadata in the tracklist.
    auto entry = nowplaying::parseVirtualDJHistory(playlist);
    if (entry) {
        FUZZ_CHECK(entry->SongLength > std::chrono::nanoseconds::zero());
        (void)nowplaying::virtualDJPlaysAt(std::chrono::system_clock::now(), *entry);
        (void)nowplaying::virtualDJMetadataFrom(tracklist, entry->TimeLabel, entry->Path);
    }
    // Tags are read from the playlist whether or not an entry parsed.
    for (const auto& [name, value] : nowplaying::virtualDJTags(playlist)) {
        FUZZ_CHECK(!name.empty() && name.find('>') == std::string::npos && value.find('<') == std::string::npos);
    }
    // An answer counts as a track only with both a title and an artist.
    auto track = nowplaying::parseVirtualDJAnswer(answer);
    if (track) FUZZ_CHECK(!track->Title.empty() && !track->Artist.empty());
    return 0;
}
