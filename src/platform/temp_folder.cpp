/*
 * Deletes the folder tree on destruction and joins names onto its path.
 */
#include "platform/temp_folder.h"

#include <filesystem>
#include <system_error>

#include "platform/env.h"

namespace platform {

TempFolder::~TempFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(std::filesystem::path(std::u8string(path_.begin(), path_.end())), ec);
}

std::string TempFolder::Join(std::string_view name) const { return JoinPath(path_, name); }

}  // namespace platform
