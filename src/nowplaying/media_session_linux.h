#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

#include "core/context.h"
#include "nowplaying/system.h"

// What the MPRIS looks and the MPRIS listener share.
namespace nowplaying {

// The session bus's address as the user's environment gives it. Without
// DBUS_SESSION_BUS_ADDRESS only the standard per-user socket counts: GLib's
// own fallback could autolaunch a bus of its own, which finds no player.
std::optional<std::string> sessionBusAddress(Look& look);

// A new private connection to the bus at `address`, set up within `ctx` and a
// second at most. The caller owns it (close, then unref).
core::Result<GDBusConnection*> connectSessionBus(const core::Context& ctx, const std::string& address);

}  // namespace nowplaying
