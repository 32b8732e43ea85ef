#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace platform {

// The value of an environment variable in UTF-8, or nullopt when unset.
// (An empty value is returned as "".)
std::optional<std::string> Getenv(std::string_view name);

// Sets (or, with nullopt, removes) an environment variable of this process.
core::Status Setenv(std::string_view name, const std::optional<std::string>& value);

// The folder that holds the program's settings folder: %AppData% on Windows;
// $XDG_CONFIG_HOME, else ~/.config, on Linux.
core::Result<std::string> UserConfigDir();

// Joins two path pieces with the OS's separator.
std::string JoinPath(std::string_view dir, std::string_view name);

}  // namespace platform
