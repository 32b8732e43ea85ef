/*
 * Shared test data for the AI tests: a playing track with every metadata member filled, and an
 * encoded analysis whose current song and recommendation count the caller chooses, so tests can
 * put well-formed answers into mocked replies.
 */
#pragma once

#include <string>

#include "models/records.h"

namespace testsupport {

// A valid answer with `count` recommendations, as the tool's input JSON.
inline std::string AnswerJSON(int count, std::string_view currentSong = "Strobe") {
    models::Analysis a;
    a.PlaybackDetected = true;
    a.PlaybackEvidence = "Windows system media session reports Playing";
    a.CurrentTrack.Song = std::string(currentSong);
    a.CurrentTrack.Artist = "deadmau5";
    a.CurrentTrack.Key = "A minor";
    // emplace makes the optional list present, so with a count of 0 the answer holds an empty list
    // rather than none.
    a.Recommendations.emplace();
    for (int i = 1; i <= count; ++i) {
        models::Recommendation r;
        r.Song = "Song " + std::to_string(i);
        r.Artist = "Artist " + std::to_string(i);
        r.BPM = 126 + i;
        // Values step with i: for i = 1 the BPM is 127, key Am, energy 71 and score 99; for i = 2
        // they are 128, C major, 72 and 98.
        r.Key = i % 2 ? "Am" : "C major";
        r.Energy = 70 + i;
        r.CompatibilityScore = 100 - i;
        // The explanation holds braces and escaped quotes, which any code scanning the raw text
        // for the object's end has to pass over inside the string.
        r.Explanation = "fits {because} \"reasons\"";
        a.Recommendations->push_back(r);
    }
    return *core::json::Encode(a);
}

inline models::TrackMetadata PlayingTrack() {
    models::TrackMetadata t;
    t.Song = "Strobe";
    t.Artist = "deadmau5";
    t.Album = "For Lack of a Better Name";
    t.BPM = 128;
    t.Key = "8A";
    t.Genre = "Progressive House";
    t.Energy = 80;
    t.Other = "Verified by Serato performance history";
    t.Confidence = 100;
    return t;
}

}  // namespace testsupport
