/*
 * Table-driven check of music::ToCamelot, where each input's result must equal the expected string
 * exactly. Blank input gives an empty result. Camelot codes come back uppercased with their spaces
 * removed. Short and spelled-out key names map to their codes, and any other text comes back only
 * trimmed.
 */
#include <gtest/gtest.h>

#include "music/key.h"

namespace {

TEST(ToCamelot, Conversions) {
    struct Case {
        std::string_view in;
        std::string_view want;
    };
    // Codes out of the usual range, such as 0A, 13A or 08A, are still uppercased and passed
    // through. A bare note with no mode, such as C, is not taken as major and is returned
    // unchanged.
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"\t\xe3\x80\x80", ""},
        // Camelot codes in any case and spacing.
        {"8a", "8A"},
        {" 12 b ", "12B"},
        {"10A", "10A"},
        {"1b", "1B"},
        {"0A", "0A"},
        {"13A", "13A"},
        {"08A", "08A"},
        // Short forms: a final m is minor, a final M major.
        {"Am", "8A"},
        {"AM", "11B"},
        {"F#m", "11A"},
        {"Ebm", "2A"},
        {"Bbm", "3A"},
        // Spelled-out modes in any case and with dashes.
        {"A minor", "8A"},
        {"a minor", "8A"},
        {"A Minor", "8A"},
        {"A MINOR", "8A"},
        {"A-minor", "8A"},
        {"A\xe2\x80\x93minor", "8A"},
        {"A min", "8A"},
        {"F\xe2\x99\xaf minor", "11A"},
        {"B\xe2\x99\xad major", "6B"},
        {"Db maj", "3B"},
        {"C min", "5A"},
        {"bb minor", "3A"},
        {"Gb minor", "11A"},
        {"F# minor", "11A"},
        {"Cb major", "1B"},
        {"Bb-major", "6B"},
        {"F# minor (Camelot)", "11A"},
        // Not recognised: returned trimmed.
        {"C", "C"},
        {"Bb", "Bb"},
        {"F#", "F#"},
        {"F#min", "F#min"},
        {"Aminor", "Aminor"},
        {"Emaj", "Emaj"},
        {"BB minor", "BB minor"},
        {"E# major", "E# major"},
        {"Cb minor", "Cb minor"},
        {"X major", "X major"},
        {"-", "-"},
        {"  Hello ", "Hello"},
        {"\xc3\x89 minor", "\xc3\x89 minor"},
    };
    for (const auto& c : cases) {
        // The raw input is traced so that a failing row can be identified among the many cases.
        SCOPED_TRACE(std::string(c.in));
        EXPECT_EQ(music::ToCamelot(c.in), c.want);
    }
}

}  // namespace
