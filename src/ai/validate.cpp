/*
 * Checks a model answer before the caller sees it. A no-playback answer shrinks to its evidence
 * and an empty list. A playback answer needs evidence and exactly `count` recommendations, each
 * naming a song and an artist. Keys come back in Camelot form and scores are clamped to 0–100.
 */
#include <string>

#include "ai/tinker.h"
#include "core/unicode.h"
#include "music/key.h"

namespace ai {

core::Result<models::Analysis> validateAnalysis(std::int64_t count, models::Analysis analysis) {
    using core::unicode::TrimSpace;
    if (!analysis.PlaybackDetected) {
        // A fresh record, so anything else sent with a no-playback answer is dropped; the list is
        // engaged but empty.
        models::Analysis nothing;
        nothing.PlaybackEvidence = std::move(analysis.PlaybackEvidence);
        nothing.Recommendations.emplace();
        return nothing;
    }
    if (TrimSpace(analysis.PlaybackEvidence).empty()) {
        return core::Fail("Tinker did not provide visible evidence of active playback");
    }
    analysis.CurrentTrack.Key = music::ToCamelot(analysis.CurrentTrack.Key);
    auto& recommendations = analysis.Recommendations;
    // An absent list counts as zero, so with count 0 a missing list passes and is returned still
    // absent.
    std::size_t received = recommendations ? recommendations->size() : 0;
    if (static_cast<std::int64_t>(received) != count) {
        return core::Fail("Tinker returned " + std::to_string(received) + " recommendations; expected " +
                          std::to_string(count));
    }
    if (!recommendations) return analysis;
    for (std::size_t i = 0; i < recommendations->size(); ++i) {
        models::Recommendation& r = (*recommendations)[i];
        r.Key = music::ToCamelot(r.Key);
        if (TrimSpace(r.Song).empty() || TrimSpace(r.Artist).empty()) {
            return core::Fail("recommendation " + std::to_string(i + 1) + " is missing song or artist");
        }
        // Clamped rather than rejected: 120 becomes 100 and -5 becomes 0.
        if (r.CompatibilityScore < 0) r.CompatibilityScore = 0;
        if (r.CompatibilityScore > 100) r.CompatibilityScore = 100;
    }
    return analysis;
}

}  // namespace ai
