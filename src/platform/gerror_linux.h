#pragma once

#include <glib.h>

#include <string>

namespace platform {

// A GError's message in our error style: D-Bus's "GDBus.Error:name: " prefix
// removed, first letter lower case, no final full stop.
std::string GErrorText(GError* e);

}  // namespace platform
