/*
 * Windows has no fallback library path, so this always returns nullopt.
 */
#include "nowplaying/mixxx.h"

namespace nowplaying {

std::optional<std::string> nativeMixxxLibraryPath(Look&) { return std::nullopt; }

}  // namespace nowplaying
