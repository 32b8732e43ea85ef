#pragma once

#include <optional>
#include <string>
#include <vector>

#include "models/records.h"

namespace app {

// The result of one suggestion run, as the page receives it.
struct VisionResult {
    models::TrackMetadata CurrentTrack;
    std::optional<std::vector<models::Recommendation>> Recommendations;
    std::string Source;
    std::string Notice;

    bool operator==(const VisionResult&) const = default;
};

inline void Write(core::json::Writer& w, const VisionResult& v) {
    w.BeginObject();
    w.Member("currentTrack", v.CurrentTrack);
    w.Member("recommendations", v.Recommendations);
    w.Member("source", v.Source);
    w.Member("notice", v.Notice);
    w.EndObject();
}

}  // namespace app
