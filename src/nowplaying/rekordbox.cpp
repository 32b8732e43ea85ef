#include "nowplaying/native.h"

namespace nowplaying {

core::Result<Track> Native::currentRekordbox(const core::Context&, Look&) {
    return std::unexpected(nothingFound("not read by this build yet"));
}

}  // namespace nowplaying
