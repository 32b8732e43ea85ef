/*
 * Builds the Linux library path from HOME, $HOME/.mixxx/mixxxdb.sqlite, or nullopt when HOME is
 * unset or empty.
 */
#include "nowplaying/mixxx.h"
#include "platform/env.h"

namespace nowplaying {

std::optional<std::string> nativeMixxxLibraryPath(Look& look) {
    auto home = look.Sys().Getenv("HOME");
    if (!home || home->empty()) return std::nullopt;
    return platform::JoinPath(platform::JoinPath(*home, ".mixxx"), "mixxxdb.sqlite");
}

}  // namespace nowplaying
