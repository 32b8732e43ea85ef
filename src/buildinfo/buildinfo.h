#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/json.h"

namespace buildinfo {

// The identity of the running build.
struct Info {
    std::string Version;    // "1.0.55"
    std::string BuildDate;  // "09.08.2026"

    bool operator==(const Info&) const = default;
};

// The version and build date fixed when the program was built. With no
// build-date setting the date is today's, taken afresh on every call.
Info Current();

// Current() for given build settings and clock, for tests.
Info FromSettings(std::string_view versionSetting, std::string_view buildDateSetting,
                  std::chrono::system_clock::time_point now);

// Used when the build carries no version.
inline constexpr std::string_view kFallbackVersion = "1.0.54\r\n";

void Write(core::json::Writer& w, const Info& v);

}  // namespace buildinfo
