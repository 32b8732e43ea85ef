#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/context.h"
#include "core/error.h"
#include "nowplaying/system.h"
#include "nowplaying/track.h"

// The Mixxx source: the main window's title names the playing track
// ("Artist - Title | Mixxx"), and Mixxx's library adds album, genre, tempo and
// key. The source itself, currentMixxx, is declared in sources.h.
namespace nowplaying {

// True for Mixxx's executable: "mixxx", any case, with or without ".exe" and
// surrounding white space.
bool isMixxxProcessName(std::string_view exeFile);

// The ids of the running Mixxx processes.
std::unordered_set<std::uint32_t> mixxxProcessIDs(Look& look);

// The title of the first visible Mixxx window that names a track, or "".
// Windows are not listed at all when no Mixxx process runs.
std::string mixxxMainWindowTitle(Look& look);

// The Mixxx window a title change is heard on: the first visible one that
// names a track, else the first visible one with a title (Mixxx with no track
// loaded). errNoActiveSession when Mixxx does not run or shows no window.
core::Result<platform::TopWindow> mixxxWindow(Look& look);

// The display text of a window title that ends in " | Mixxx" (case
// included), trimmed; nullopt when there is none.
std::optional<std::string> parseMixxxWindowTitle(std::string_view title);

struct MixxxDisplay {
    std::string artist;
    std::string title;
    bool operator==(const MixxxDisplay&) const = default;
};
// Artist and title around the first " - " of a display text, trimmed;
// nullopt unless both are there.
std::optional<MixxxDisplay> splitMixxxDisplay(std::string_view display);

// The newest library row, not marked deleted, whose trimmed artist, " - " and
// trimmed title equal `display` exactly.
core::Result<Track> readMixxxTrack(const core::Context& ctx, const std::string& path, const std::string& display);

// Mixxx's library file: "mixxxdb.sqlite" in the folder "Mixxx" of the local
// application data folder, else where Mixxx keeps it natively on this OS;
// nullopt when neither is known.
std::optional<std::string> mixxxLibraryPath(Look& look);

// Where Mixxx keeps its library on this OS when the local application data
// folder is not set: ~/.mixxx/mixxxdb.sqlite on Linux; nowhere on Windows,
// where that folder is always set.
std::optional<std::string> nativeMixxxLibraryPath(Look& look);

}  // namespace nowplaying
