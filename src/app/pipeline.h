#pragma once

// The pieces of a suggestion run that need no controller state: the track's
// identity for the watcher, the record the page is shown, the source label,
// and the model client as the runs see it.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "ai/tinker.h"
#include "config/store.h"
#include "core/context.h"
#include "core/error.h"
#include "models/records.h"
#include "nowplaying/track.h"

namespace app {

// Limits of one suggestion run and of the button's detection.
inline constexpr std::chrono::seconds kAudioAnalysisLimit{25};
inline constexpr std::chrono::seconds kModelRequestLimit{50};
inline constexpr std::chrono::seconds kManualDetectionLimit{4};

// The model client as the suggestion runs use it, so tests can stand in for
// the providers.
class ModelClient {
public:
    virtual ~ModelClient() = default;
    virtual core::Result<models::Analysis> Recommend(const core::Context& ctx, std::string_view apiKey,
                                                     std::string_view model, const models::TrackMetadata& track,
                                                     std::string_view sourceApp, double bpmTolerance,
                                                     std::int64_t count) = 0;
};

// The real providers.
class TinkerModel final : public ModelClient {
public:
    core::Result<models::Analysis> Recommend(const core::Context& ctx, std::string_view apiKey, std::string_view model,
                                             const models::TrackMetadata& track, std::string_view sourceApp,
                                             double bpmTolerance, std::int64_t count) override {
        return client_.Recommend(ctx, apiKey, model, track, sourceApp, bpmTolerance, count);
    }

private:
    ai::TinkerClient client_;
};

// Trimmed, lower-cased title, one 0x00 byte, trimmed, lower-cased artist; ""
// when either is blank (the look found no usable track).
std::string trackFingerprint(const nowplaying::Track& track);

// The page's record of a detected track: no measurements yet, confidence 100.
models::TrackMetadata metadataFromNowPlaying(const nowplaying::Track& track);

// "OpenAI" or "Tinker", for the model id.
std::string providerName(std::string_view model);

// How the result was found and who answered, e.g. "Serato Performance
// History + Tinker". The detection text is compared exactly: anything the
// table does not know is the system media session of Windows.
std::string sourceLabel(std::string_view detection, std::string_view model);

// "Essentia audio analysis; average loudness 0.250": three decimals, the
// same whatever the user's locale.
std::string loudnessNote(double loudness);

// Whether a save changes what the suggestions would be: the model, the count,
// the tolerance or the key the new model uses.
bool recommendationSettingsChanged(const config::Config& before, const config::Config& after);

}  // namespace app
