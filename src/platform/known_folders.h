#pragma once

#include <optional>
#include <string>

namespace platform {

// The user's Music folder as the OS reports it (Windows: FOLDERID_Music;
// Linux: the XDG music folder, else ~/Music); nullopt when there is none.
std::optional<std::string> MusicFolder();

// A string value under HKEY_CURRENT_USER (plain or expandable, as stored).
// Always nullopt where there is no registry.
std::optional<std::string> CurrentUserRegistryString(const std::string& key, const std::string& value);

}  // namespace platform
