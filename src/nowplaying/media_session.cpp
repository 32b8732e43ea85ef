#include "nowplaying/sources.h"

namespace nowplaying {

// The system media sessions (Windows Runtime media control, MPRIS on Linux)
// are read by their own source; until it exists this slot finds nothing.
core::Result<Track> currentWindowsMedia(const core::Context&, Look&) {
    return std::unexpected(nothingFound("system media sessions are not read by this build"));
}

}  // namespace nowplaying
