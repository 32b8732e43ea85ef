/*
 * Tests ai::validateAnalysis, which checks a decoded Analysis against the requested count and
 * returns a normalised copy or an error. answer() builds a valid base with playback detected,
 * evidence, a current track and a chosen number of identical recommendations; each row in Rows
 * applies one change to it and expects an exact error text or success. The remaining tests show
 * which fields are normalised, which pass through untouched, and what an answer without playback
 * is reduced to.
 */
#include <gtest/gtest.h>

#include "ai/tinker.h"

namespace {

models::Analysis answer(int count) {
    models::Analysis a;
    a.PlaybackDetected = true;
    a.PlaybackEvidence = "deck A is playing";
    a.CurrentTrack.Song = "Strobe";
    a.CurrentTrack.Key = "Am";
    // emplace makes the list present even when count is 0, so "absent" and "empty" can be told
    // apart in the rows below.
    a.Recommendations.emplace();
    for (int i = 0; i < count; ++i) {
        // Each entry has key "A minor", energy 150, score 50 and an explanation padded with
        // spaces, values that NormalisesKeysAndScoresOnly relies on.
        a.Recommendations->push_back({"Song", "Artist", "", 128, "A minor", "", 150, 50, " why "});
    }
    return a;
}

TEST(Validate, Rows) {
    struct Case {
        std::string_view name;
        std::function<void(models::Analysis&)> change;
        std::int64_t count;
        std::string want;  // error text, or "" for success
    };
    const Case cases[] = {
        {"valid", [](auto&) {}, 5, ""},
        {"too few", [](auto& a) { a.Recommendations->pop_back(); }, 5, "Tinker returned 4 recommendations; expected 5"},
        {"too many", [](auto& a) { a.Recommendations->push_back({}); }, 5, "Tinker returned 6 recommendations; expected 5"},
        {"never filled list", [](auto& a) { a.Recommendations.reset(); }, 5, "Tinker returned 0 recommendations; expected 5"},
        {"artist of spaces", [](auto& a) { (*a.Recommendations)[1].Artist = "  "; }, 5,
         "recommendation 2 is missing song or artist"},
        {"no song", [](auto& a) { (*a.Recommendations)[4].Song = ""; }, 5, "recommendation 5 is missing song or artist"},
        {"evidence of spaces", [](auto& a) { a.PlaybackEvidence = " \t"; }, 5,
         "Tinker did not provide visible evidence of active playback"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        models::Analysis a = answer(5);
        c.change(a);
        // The count is passed separately from the list, so "too many" with count 5 reports the 6
        // entries actually present.
        auto got = ai::validateAnalysis(c.count, a);
        if (c.want.empty()) {
            EXPECT_TRUE(got);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().Text(), c.want);
        }
    }
}

// Scores are clamped into 0 to 100 (150 becomes 100, -5 becomes 0); the keys "A minor" and "Am"
// both become 8A, while "X major", which isn't recognised, is left as written.
TEST(Validate, NormalisesKeysAndScoresOnly) {
    models::Analysis a = answer(3);
    (*a.Recommendations)[0].CompatibilityScore = 150;
    (*a.Recommendations)[1].CompatibilityScore = -5;
    (*a.Recommendations)[2].Key = "X major";
    a.CurrentTrack.Confidence = 250;
    auto got = ai::validateAnalysis(3, a);
    ASSERT_TRUE(got);
    const auto& r = *got->Recommendations;
    EXPECT_EQ(r[0].CompatibilityScore, 100);
    EXPECT_EQ(r[1].CompatibilityScore, 0);
    EXPECT_EQ(r[2].CompatibilityScore, 50);
    EXPECT_EQ(r[0].Key, "8A");
    EXPECT_EQ(r[2].Key, "X major");
    EXPECT_EQ(got->CurrentTrack.Key, "8A");
    // Not clamped, trimmed or rounded.
    EXPECT_EQ(r[0].Energy, 150);
    EXPECT_EQ(r[0].Explanation, " why ");
    EXPECT_EQ(got->CurrentTrack.Confidence, 250);
}

// With no playback the count doesn't matter: 5 entries against a count of 3 still pass, the list
// is emptied but kept present, the current track is reset and the evidence is kept.
TEST(Validate, NoPlaybackGivesAnEmptyListWhateverTheCount) {
    models::Analysis a = answer(5);
    a.PlaybackDetected = false;
    a.PlaybackEvidence = "no deck playing";
    auto got = ai::validateAnalysis(3, a);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->PlaybackDetected);
    EXPECT_EQ(got->PlaybackEvidence, "no deck playing");
    EXPECT_EQ(got->CurrentTrack, models::TrackMetadata{});
    ASSERT_TRUE(got->Recommendations.has_value());
    EXPECT_TRUE(got->Recommendations->empty());
    // A present but empty list encodes as an empty array instead of being left out of the JSON.
    EXPECT_NE(core::json::Encode(*got).value_or("").find(R"("recommendations":[])"), std::string::npos);
}

}  // namespace
