// Both model-reply decoders, as a reply body with a success status reaches
// them: the messages dialect's content blocks and the responses dialect's
// output items, each with validation and, for text, the salvage.
#include "ai/tinker.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    std::string_view body = fuzz::Text(data, size);
    models::TrackMetadata track;
    track.Song = "Strobe";
    track.Artist = "deadmau5";
    auto messages = ai::readMessagesReply(200, "200 OK", body, 5, track);
    if (messages) FUZZ_CHECK(messages->Recommendations && messages->Recommendations->size() <= 5);
    auto responses = ai::readResponsesReply(200, "200 OK", body);
    (void)responses;
    return 0;
}
