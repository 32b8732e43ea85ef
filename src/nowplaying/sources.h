#pragma once

#include <memory>

#include "core/context.h"
#include "nowplaying/changes.h"
#include "nowplaying/system.h"
#include "nowplaying/track.h"

// The sources of the chain, each one way of finding the playing track. Each
// returns errNoActiveSession (usually through nothingFound) when it looked
// and found nothing, and another error when it could not look.
namespace nowplaying {

// The system media sessions: Windows' media control sessions, or the MPRIS
// players on Linux's session bus.
core::Result<Track> currentWindowsMedia(const core::Context& ctx, Look& look);
// Its name in reports, after what this OS calls its sessions.
extern const char* const kMediaSessionSourceName;
core::Result<Track> currentMixxx(const core::Context& ctx, Look& look);
core::Result<Track> currentDjay(const core::Context& ctx, Look& look);
core::Result<Track> currentVirtualDJ(const core::Context& ctx, Look& look);
core::Result<Track> currentSeratoHistory(const core::Context& ctx, Look& look);
// rekordbox keeps state between looks; it is an operation of Native.

// How each source hears about changes (see changes.h).
std::unique_ptr<ChangeListener> listenWindowsMedia(Notify notify);
std::unique_ptr<ChangeListener> listenMixxx(Notify notify);
std::unique_ptr<ChangeListener> listenDjay(Notify notify);
std::unique_ptr<ChangeListener> listenVirtualDJ(Notify notify);
std::unique_ptr<ChangeListener> listenRekordbox(Notify notify);
std::unique_ptr<ChangeListener> listenSeratoHistory(Notify notify);

}  // namespace nowplaying
