#include "platform/known_folders.h"

namespace platform {

std::optional<std::string> MusicFolder() { return std::nullopt; }
std::optional<std::string> CurrentUserRegistryString(const std::string&, const std::string&) { return std::nullopt; }

}  // namespace platform
