#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace platform {

// The error ReadFile wraps when the file does not exist.
extern const core::Error errNotExist;  // "file does not exist"

// The whole content of a file. Errors read "open <path>: <reason>" or
// "read <path>: <reason>" and wrap errNotExist when there is no such file.
core::Result<std::string> ReadFile(const std::string& path);

// Creates a folder and any missing parents; new folders are owner-only where
// the OS has such permissions.
core::Status CreateDirectories(const std::string& path);

// Replaces the file's content so that a crash or kill at any moment leaves
// either the old or the new complete file: the text goes to a temporary file
// in the same folder, is flushed to disk, and is renamed over the old file.
// The file is owner-only (0600) where the OS has such permissions.
core::Status WriteFileAtomic(const std::string& path, std::string_view content);

}  // namespace platform
