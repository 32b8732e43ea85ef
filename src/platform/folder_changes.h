#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace platform {

// Hears about changes to the files directly in one folder, on a thread of
// its own that sleeps in the OS until something happens.
class FolderChanges {
public:
    // Stops hearing: once it returns, `onChange` is never called again.
    virtual ~FolderChanges() = default;
    // False once the folder itself went away (deleted or renamed): nothing
    // in it can be heard any more.
    virtual bool Alive() const = 0;
};

// Which file names in the folder matter ("master.sqlite-wal").
using FileNameFilter = std::function<bool(std::string_view name)>;

// Watches `folder` and calls `onChange` whenever a file whose name `matters`
// is created, written, renamed or removed there, or when changes may have
// been lost (an overflowing queue). `onChange` runs on the watch's thread and
// must not block. The error says why the folder cannot be watched ("watch
// <folder>: no such file or directory").
core::Result<std::unique_ptr<FolderChanges>> WatchFolder(const std::string& folder, FileNameFilter matters,
                                                         std::function<void()> onChange);

}  // namespace platform
