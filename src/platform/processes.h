#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

namespace platform {

struct ProcessEntry {
    std::uint32_t pid = 0;
    // The executable's file name without folder, as the OS names it: on
    // Windows the snapshot's file name ("VirtualDJ.exe"); on Linux the base
    // name of /proc/<pid>/exe, else of the first command-line word (not the
    // 15-character `comm`).
    std::string exeFile;
};

// Every running process. An error when the list cannot be read at all.
core::Result<std::vector<ProcessEntry>> ListProcesses();

}  // namespace platform
