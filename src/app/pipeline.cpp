/*
 * Builds the inputs and the result of one suggestion run. A detected track becomes page metadata.
 * When the analyzer is available, its measured tempo, key and loudness replace the reported
 * values, and the model client is then asked for recommendations under its own time limit. The
 * result carries the metadata, the recommendations, a label naming detection method and provider,
 * and a notice of how the track was found. SuggestTracks is the on-demand entry: it requires the
 * model's API key, detects the track once and runs the same analysis.
 */
#include "app/pipeline.h"

#include <array>
#include <charconv>
#include <utility>

#include "app/app.h"
#include "core/unicode.h"
#include "music/key.h"

namespace app {

namespace {

std::string trimmed(std::string_view s) { return std::string(core::unicode::TrimSpace(s)); }

// Lower-cased after trimming, so case and surrounding spaces never make two looks differ.
std::string fingerprintPart(std::string_view s) { return core::unicode::ToLower(core::unicode::TrimSpace(s)); }

struct LabelRow {
    std::string_view detection;
    std::string_view label;
};

// The DJ applications' detection texts; MPRIS is Linux's counterpart of the
// Windows media session.
constexpr std::array<LabelRow, 7> kLabels{{
    {"Serato performance history", "Serato Performance History + "},
    {"Mixxx current-track metadata", "Mixxx Current Track + "},
    {"rekordbox deck metadata", "rekordbox Deck Metadata + "},
    {"VirtualDJ master-deck metadata", "VirtualDJ Master Deck + "},
    {"VirtualDJ play history", "VirtualDJ Play History + "},
    {"djay Pro play history", "djay Pro Play History + "},
    {"MPRIS media session", "MPRIS Media Session + "},
}};
constexpr std::string_view kDefaultLabel = "Windows Media Control + ";

}  // namespace

std::string trackFingerprint(const nowplaying::Track& track) {
    std::string title = fingerprintPart(track.Title);
    std::string artist = fingerprintPart(track.Artist);
    if (title.empty() || artist.empty()) return "";
    // The NUL separator keeps "ab"+"c" and "a"+"bc" apart; " Song " by "DJ" gives "song\0dj".
    title.push_back('\0');
    return title + artist;
}

models::TrackMetadata metadataFromNowPlaying(const nowplaying::Track& track) {
    models::TrackMetadata m;
    m.Song = trimmed(track.Title);
    m.Artist = trimmed(track.Artist);
    m.Album = trimmed(track.Album);
    m.Genre = trimmed(track.Genre);
    m.BPM = track.BPM;
    m.Key = music::ToCamelot(core::unicode::TrimSpace(track.Key));
    m.Energy = 0;
    m.Confidence = 100;
    std::string detection = trimmed(track.Detection);
    // A blank detection text reads as "Verified by Windows media session".
    m.Other = "Verified by " + (detection.empty() ? std::string("Windows media session") : detection);
    return m;
}

// Any model that IsOpenAIModel rejects is named Tinker.
std::string providerName(std::string_view model) { return ai::IsOpenAIModel(model) ? "OpenAI" : "Tinker"; }

std::string sourceLabel(std::string_view detection, std::string_view model) {
    std::string_view label = kDefaultLabel;
    // The detection text must match a row exactly; "Mixxx current-track metadata" with a Tinker
    // model gives "Mixxx Current Track + Tinker".
    for (const LabelRow& row : kLabels) {
        if (row.detection == detection) label = row.label;
    }
    return std::string(label) + providerName(model);
}

std::string loudnessNote(double loudness) {
    char digits[64];
    // to_chars ignores the locale: 0.25 gives "0.250". A value too long for 64 characters, such as
    // 1e300, fails and reads "0.000".
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, loudness, std::chars_format::fixed, 3);
    std::string text = ec == std::errc() ? std::string(digits, end) : std::string("0.000");
    return "Essentia audio analysis; average loudness " + text;
}

bool recommendationSettingsChanged(const config::Config& before, const config::Config& after) {
    const bool openAI = ai::IsOpenAIModel(after.AIModel);
    // Only the key of the new model's provider is compared, so changing the other provider's key
    // alone counts as unchanged.
    const std::string& keyBefore = openAI ? before.OpenAIAPIKey : before.TinkerAPIKey;
    const std::string& keyAfter = openAI ? after.OpenAIAPIKey : after.TinkerAPIKey;
    // Written as "not equal" so that a tolerance that is not a number never
    // counts as unchanged.
    return before.AIModel != after.AIModel || before.RecommendationCount != after.RecommendationCount ||
           !(before.BPMTolerance == after.BPMTolerance) || keyBefore != keyAfter;
}

core::Result<VisionResult> App::analyzeNowPlayingContext(const core::Context& ctx, const nowplaying::Track& track) {
    // One snapshot of the settings serves the whole run.
    const config::Config cfg = store_->Get();
    models::TrackMetadata metadata = metadataFromNowPlaying(track);
    std::string method = trimmed(track.Detection);
    if (method.empty()) method = "Windows now-playing metadata";
    std::string notice = "Detected through " + method + ".";

    if (analyzer_->Available()) {
        auto [limited, release] = core::Context::WithTimeout(ctx, kAudioAnalysisLimit);
        auto features = analyzer_->Analyze(limited);
        release();
        // A failed analysis keeps the reported tempo, key and note, and only changes the notice.
        if (!features) {
            notice = "Detected through " + method + "; Essentia audio analysis was unavailable for this sample.";
        } else {
            // What was measured wins over what the DJ software reported, a
            // tempo of 0 included.
            metadata.BPM = features->BPM;
            metadata.Key = music::ToCamelot(core::unicode::TrimSpace(features->Key + " " + features->Scale));
            metadata.Other = loudnessNote(features->Loudness);
            notice = "Detected through " + method + " and analyzed with Essentia.";
        }
    }

    // The model request is limited separately under ctx, after the analysis has released its own
    // limit.
    auto [limited, release] = core::Context::WithTimeout(ctx, kModelRequestLimit);
    auto analysis = tinker_->Recommend(limited, store_->APIKeyForModel(cfg.AIModel), cfg.AIModel, metadata,
                                       track.Source, cfg.BPMTolerance, cfg.RecommendationCount);
    release();
    if (!analysis) return core::FailWrap("recommendation analysis unavailable", analysis.error());

    VisionResult result;
    result.CurrentTrack = std::move(metadata);
    result.Recommendations = std::move(analysis->Recommendations);
    result.Source = sourceLabel(track.Detection, cfg.AIModel);
    result.Notice = std::move(notice);
    return result;
}

core::Result<VisionResult> App::SuggestTracks() {
    const config::Config cfg = store_->Get();
    // The key is checked first, so without one no detection is tried.
    if (store_->APIKeyForModel(cfg.AIModel).empty()) {
        return core::Fail(providerName(cfg.AIModel) + " API key is required for recommendations");
    }
    // The lambda ends the detection's timeout scope as soon as Current returns.
    core::Result<nowplaying::Track> track = [this] {
        auto [limited, release] = core::Context::WithTimeout(core::Context(), kManualDetectionLimit);
        return nowPlaying_->Current(limited);
    }();
    if (!track) return core::FailWrap("no playing track detected", track.error());
    // The run itself gets a background context, so only its own audio and model limits bound it.
    return analyzeNowPlayingContext(core::Context(), *track);
}

}  // namespace app
