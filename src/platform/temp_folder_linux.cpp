/*
 * Creates the folder on Linux with mkdtemp under the system temporary directory, falling back to
 * /tmp when that directory cannot be found.
 */
#include <stdlib.h>

#include <cerrno>
#include <filesystem>

#include "platform/env.h"
#include "platform/errno_text.h"
#include "platform/temp_folder.h"

namespace platform {

core::Result<TempFolder> TempFolder::Create(std::string_view prefix) {
    std::error_code ec;
    std::string base = std::filesystem::temp_directory_path(ec).string();
    if (ec) base = "/tmp";
    // mkdtemp creates the folder 0700 under a name no one had.
    std::string path = JoinPath(base, std::string(prefix) + "XXXXXX");
    // mkdtemp overwrites the six trailing X characters in place, so afterwards path holds the
    // created name.
    if (::mkdtemp(path.data()) == nullptr) {
        return core::Fail("create " + JoinPath(base, std::string(prefix) + "*") + ": " + ErrnoText(errno));
    }
    return TempFolder(std::move(path));
}

}  // namespace platform
