/*
 * Checks how build info is derived from the version and date settings. Both settings are trimmed
 * of white space. A blank version falls back to "1.0.54", and a blank date falls back to the day
 * of the given time, written as dd.mm.yyyy. Current() is checked only for the shape of its values.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "buildinfo/buildinfo.h"

namespace {

using namespace std::chrono;

system_clock::time_point localNoon(int y, unsigned m, unsigned d) {
    // Noon UTC keeps the local date the same in every zone from UTC-11 to UTC+11.
    return sys_days(year(y) / month(m) / day(d)) + hours(12);
}

TEST(BuildInfo, SettingsAndFallbacks) {
    struct Case {
        std::string_view version;
        std::string_view date;
        system_clock::time_point now;
        buildinfo::Info want;
    };
    // An empty date at noon UTC on 5 January 2027 gives "05.01.2027". A set date is kept even when
    // now is years later.
    const Case cases[] = {
        {"1.0.55", "09.08.2026", localNoon(2030, 1, 1), {"1.0.55", "09.08.2026"}},
        {"  2.0.1\n", " 01.02.2027 ", localNoon(2030, 1, 1), {"2.0.1", "01.02.2027"}},
        {"", "09.08.2026", localNoon(2030, 1, 1), {"1.0.54", "09.08.2026"}},
        {"   ", "09.08.2026", localNoon(2030, 1, 1), {"1.0.54", "09.08.2026"}},
        // U+3000 ideographic space is white space too.
        {"\xe3\x80\x80", "", localNoon(2027, 1, 5), {"1.0.54", "05.01.2027"}},
        {"1.0.55", "", localNoon(2026, 8, 9), {"1.0.55", "09.08.2026"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + "|" + std::string(c.date));
        EXPECT_EQ(buildinfo::FromSettings(c.version, c.date, c.now), c.want);
    }
}

// The real build settings vary, so only the digit patterns are checked.
TEST(BuildInfo, CurrentCarriesTheBuildSettings) {
    buildinfo::Info info = buildinfo::Current();
    EXPECT_TRUE(std::regex_match(info.Version, std::regex(R"(\d+\.\d+\.\d+)"))) << info.Version;
    EXPECT_TRUE(std::regex_match(info.BuildDate, std::regex(R"(\d\d\.\d\d\.\d{4})"))) << info.BuildDate;
}

}  // namespace
