#pragma once

#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "nowplaying/system.h"
#include "nowplaying/track.h"

// The Serato DJ source: the newest history entry that is played and not yet
// ended, read while Serato DJ runs. The source itself, currentSeratoHistory,
// is declared in sources.h.
namespace nowplaying {

// True for "Serato DJ", "Serato DJ Pro" and "Serato DJ Lite", any case, with
// or without ".exe" and surrounding white space.
bool isSeratoProcessName(std::string_view exeFile);

// True when a Serato DJ process runs.
bool seratoRunning(Look& look);

// The folder of Serato's library, "<LocalAppData>/Serato/Library", where its
// history database "master.sqlite" is.
core::Result<std::string> seratoLibraryFolder(Look& look);

// The open history entry of the performance history database at `path`.
core::Result<Track> readSeratoTrack(const core::Context& ctx, const std::string& path);

}  // namespace nowplaying
