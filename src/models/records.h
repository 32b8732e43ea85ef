#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

// The records that cross the bridge to the page or pass between the
// controller and the model client. Plain values with fixed JSON forms.
namespace models {

struct TrackMetadata {
    std::string Song;
    std::string Artist;
    std::string Album;
    double BPM = 0;
    std::string Key;
    std::string Genre;
    std::int64_t Energy = 0;
    std::string Other;
    std::int64_t Confidence = 0;

    bool operator==(const TrackMetadata&) const = default;
};

struct Recommendation {
    std::string Song;
    std::string Artist;
    std::string Album;
    double BPM = 0;
    std::string Key;
    std::string Genre;
    std::int64_t Energy = 0;
    std::int64_t CompatibilityScore = 0;
    std::string Explanation;

    bool operator==(const Recommendation&) const = default;
};

struct Analysis {
    bool PlaybackDetected = false;
    std::string PlaybackEvidence;
    TrackMetadata CurrentTrack;
    // nullopt: never filled (written as null); an empty list is written as [].
    std::optional<std::vector<Recommendation>> Recommendations;

    bool operator==(const Analysis&) const = default;
};

struct AppState {
    bool AIAvailable = false;
    bool EssentiaAvailable = false;
    std::string Provider;

    bool operator==(const AppState&) const = default;
};

void Write(core::json::Writer& w, const TrackMetadata& v);
void Write(core::json::Writer& w, const Recommendation& v);
void Write(core::json::Writer& w, const Analysis& v);
void Write(core::json::Writer& w, const AppState& v);

core::Status Read(const core::json::Value& v, TrackMetadata& out, std::string_view path);
core::Status Read(const core::json::Value& v, Recommendation& out, std::string_view path);
core::Status Read(const core::json::Value& v, Analysis& out, std::string_view path);
core::Status Read(const core::json::Value& v, AppState& out, std::string_view path);

}  // namespace models
