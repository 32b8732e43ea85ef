#pragma once

// Whether a process has ended, for checks that nothing was left running.

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace testsupport {

// True once process `pid` no longer runs (gone, or a zombie waiting for a
// parent to reap it), looking for up to `wait`: a kill takes effect
// asynchronously.
inline bool ProcessEnds(const std::string& pid, std::chrono::seconds wait = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (true) {
        std::optional<std::string> stat = ReadFile("/proc/" + pid + "/stat");
        if (!stat) return true;
        const auto close = stat->rfind(')');
        if (close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z') return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace testsupport
