#pragma once

#include <string>
#include <string_view>

namespace music {

// Converts a key name in any common notation ("A minor", "Am", "F♯ min",
// "Bb-major", "8a") to its Camelot code ("8A", "11B"). Whatever it does not
// recognise comes back with surrounding white space removed, so the result is
// empty only for empty or white-space input. Safe on any thread.
std::string ToCamelot(std::string_view key);

}  // namespace music
