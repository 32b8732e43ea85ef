#pragma once

// Shared by the libFuzzer targets: a failed property ends the run with a
// crash report, which is how libFuzzer records a finding.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(condition)                                                              \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (false)

namespace fuzz {

inline std::string_view Text(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Splits an input into parts at a separator line, so one input can carry
// several files (a history playlist and a tracklist, say).
inline std::string_view NextPart(std::string_view& rest) {
    constexpr std::string_view kSeparator = "\n=====\n";
    auto at = rest.find(kSeparator);
    std::string_view part = rest.substr(0, at);
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + kSeparator.size());
    return part;
}

}  // namespace fuzz
