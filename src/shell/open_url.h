#pragma once

// Which links the shell hands to the user's default browser. The page can ask
// for any text; only web links leave the program, never files, scripts or
// other programs' schemes.

#include <string_view>

#include "core/error.h"

namespace shell {

// Succeeds for an absolute http or https URL with a host (scheme in any case);
// otherwise an error naming the URL.
core::Status CheckWebLink(std::string_view url);

}  // namespace shell
