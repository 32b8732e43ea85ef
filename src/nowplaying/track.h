#pragma once

#include <memory>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "nowplaying/changes.h"

namespace nowplaying {

// What a source found playing. In memory only.
struct Track {
    std::string Title;
    std::string Artist;
    std::string Album;
    std::string Genre;
    double BPM = 0;  // 0: the source has no tempo
    std::string Key;  // as the source shows it; consumers convert it
    std::string Source;
    std::string Detection;

    bool operator==(const Track&) const = default;
};

// {"title", "artist", "album", "genre", "bpm", "key", "source", "detection"}
void Write(core::json::Writer& w, const Track& t);

// "Nothing is playing here" from any source; compared by identity (Is).
extern const core::Error errNoActiveSession;

// errNoActiveSession with the reason a source found nothing, for
// `now-playing --explain` ("not running", "no window"). Still Is() the
// sentinel.
core::Error nothingFound(std::string reason);

class Detector {
public:
    virtual ~Detector() = default;
    virtual core::Result<Track> Current(const core::Context& ctx) = 0;
    // Listens for changes of what its sources see, calling `notify` on each.
    // Null: nothing can be heard, the detector is only polled.
    virtual std::unique_ptr<ChangeWatch> WatchChanges(Notify notify) {
        (void)notify;
        return nullptr;
    }
};

}  // namespace nowplaying
