/*
 * Provides the capture pieces both platforms share: the error for a recording with nothing in it,
 * the appender each packet goes through, and the all-zero test that decides whether a recording is
 * kept.
 */
#include <algorithm>

#include "audioanalysis/capture.h"

namespace audioanalysis {

const core::Error errNoSamples = core::Error::New("no system audio samples were captured");

void appendPacket(std::string& samples, const void* data, std::size_t bytes) {
    if (data == nullptr) {
        samples.append(bytes, '\0');
    } else {
        samples.append(static_cast<const char*>(data), bytes);
    }
}

bool silent(std::string_view samples) {
    return std::all_of(samples.begin(), samples.end(), [](char c) { return c == '\0'; });
}

}  // namespace audioanalysis
