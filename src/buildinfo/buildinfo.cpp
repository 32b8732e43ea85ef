/*
 * Resolves the build's version and date from compile-time settings, falling back to a built-in
 * version and to today's local date, and writes the pair as a JSON object.
 */
#include "buildinfo/buildinfo.h"

#include <cstdio>

#include "core/unicode.h"
#include "platform/clock.h"

#ifndef ZEVRUN_VERSION_SETTING
// These empty defaults make Current fall back to kFallbackVersion and to today's date when the
// build defines neither setting.
#define ZEVRUN_VERSION_SETTING ""
#endif
#ifndef ZEVRUN_BUILD_DATE_SETTING
#define ZEVRUN_BUILD_DATE_SETTING ""
#endif

namespace buildinfo {

Info FromSettings(std::string_view versionSetting, std::string_view buildDateSetting,
                  std::chrono::system_clock::time_point now) {
    using core::unicode::TrimSpace;
    Info info;
    info.Version = std::string(TrimSpace(versionSetting));
    if (info.Version.empty()) info.Version = std::string(TrimSpace(kFallbackVersion));
    info.BuildDate = std::string(TrimSpace(buildDateSetting));
    if (info.BuildDate.empty()) {
        platform::CivilDate today = platform::LocalDate(now);
        char text[16];
        // Day and month are padded to two digits and the year to four, separated by dots. The
        // 16-byte buffer holds the 10 characters plus the terminator.
        std::snprintf(text, sizeof text, "%02d.%02d.%04d", today.day, today.month, today.year);
        info.BuildDate = text;
    }
    return info;
}

Info Current() {
    return FromSettings(ZEVRUN_VERSION_SETTING, ZEVRUN_BUILD_DATE_SETTING, std::chrono::system_clock::now());
}

void Write(core::json::Writer& w, const Info& v) {
    w.BeginObject();
    w.Member("version", v.Version);
    w.Member("buildDate", v.BuildDate);
    w.EndObject();
}

}  // namespace buildinfo
