#include "nowplaying/sources.h"

namespace nowplaying {

core::Result<Track> currentMixxx(const core::Context&, Look&) { return std::unexpected(nothingFound("not read by this build yet")); }

}  // namespace nowplaying
