/*
 * Pins the JSON form of the record types byte for byte and checks how they decode. The expected
 * texts fix member names and order, number formatting and the escaping of markup characters. An
 * optional list that was never filled encodes as null, while an emplaced empty list encodes as [].
 * Analysis round-trips through encode and decode to an equal value. Decoding folds member-name
 * case, skips unknown members and reports a fractional number sent to an integer member with the
 * member's path.
 */
#include <gtest/gtest.h>

#include "app/vision_result.h"
#include "buildinfo/buildinfo.h"
#include "models/records.h"

namespace {

TEST(Records, JSONFormsByteForByte) {
    models::TrackMetadata track{"Strobe <Club Edit>", "deadmau5 & Friends", "", 128, "8A", "Progressive House", 80,
                                "Verified by Serato performance history", 100};
    models::Recommendation rec{"Ghosts 'n' Stuff", "deadmau5", "For Lack", 128.5, "9A", "Electro", 85, 92, "Energy lift"};

    EXPECT_EQ(*core::json::Encode(track),
              R"({"song":"Strobe \u003cClub Edit\u003e","artist":"deadmau5 \u0026 Friends","album":"","bpm":128,)"
              R"("key":"8A","genre":"Progressive House","energy":80,"other":"Verified by Serato performance history",)"
              R"("confidence":100})");
    // A bpm of 128.5 keeps its fraction, while the track's 128 above is written with no decimal
    // point.
    EXPECT_EQ(*core::json::Encode(rec),
              R"({"song":"Ghosts 'n' Stuff","artist":"deadmau5","album":"For Lack","bpm":128.5,"key":"9A",)"
              R"("genre":"Electro","energy":85,"compatibilityScore":92,"explanation":"Energy lift"})");

    models::AppState state{true, false, "Tinker ready"};
    EXPECT_EQ(*core::json::Encode(state), R"({"aiAvailable":true,"essentiaAvailable":false,"provider":"Tinker ready"})");

    buildinfo::Info info{"1.0.55", "09.08.2026"};
    EXPECT_EQ(*core::json::Encode(info), R"({"version":"1.0.55","buildDate":"09.08.2026"})");
}

TEST(Records, ListsNeverFilledAreNull) {
    app::VisionResult never;
    EXPECT_EQ(*core::json::Encode(never),
              R"({"currentTrack":{"song":"","artist":"","album":"","bpm":0,"key":"","genre":"","energy":0,)"
              R"("other":"","confidence":0},"recommendations":null,"source":"","notice":""})");

    models::Analysis empty;
    empty.Recommendations.emplace();
    std::string text = *core::json::Encode(empty);
    EXPECT_NE(text.find(R"("recommendations":[])"), std::string::npos) << text;
    // rfind at position 0 only matches at the start, so this checks that the text begins with
    // these members in this order.
    EXPECT_EQ(text.rfind(R"({"playbackDetected":false,"playbackEvidence":"","currentTrack":{)", 0), 0u) << text;
}

TEST(Records, AnalysisReadsBackWhatItWrites) {
    models::Analysis a;
    a.PlaybackDetected = true;
    a.PlaybackEvidence = "deck 1 \"playing\"";
    a.CurrentTrack.Song = "Levels";
    a.CurrentTrack.BPM = 126;
    // The second recommendation is default-built, so zero and empty members must survive the round
    // trip as well.
    a.Recommendations = std::vector<models::Recommendation>{{"A", "B", "", 124.5, "5A", "", 70, 88, "x"}, {}};
    models::Analysis back;
    ASSERT_TRUE(core::json::Decode(*core::json::Encode(a), back));
    EXPECT_EQ(back, a);
}

TEST(Records, AnalysisDecodingRules) {
    // Absent members stay zero, unknown ones are ignored, names fold case,
    // a null list stays never-filled.
    models::Analysis a;
    ASSERT_TRUE(core::json::Decode(
        R"({"PlaybackDetected":true,"extra":[1],"currentTrack":{"SONG":"x","bpm":120},"recommendations":null})", a));
    EXPECT_TRUE(a.PlaybackDetected);
    EXPECT_EQ(a.CurrentTrack.Song, "x");
    EXPECT_EQ(a.CurrentTrack.BPM, 120);
    EXPECT_FALSE(a.Recommendations.has_value());

    // Decoding into the same object again: 87.5 cannot go into an integer member, and the error
    // names the path with its list index and the expected type.
    auto bad = core::json::Decode(R"({"recommendations":[{"energy":87.5}]})", a);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Text(), R"(cannot read the number 87.5 into member "recommendations[0].energy" (integer))");
}

}  // namespace
