#pragma once

// A folder of one operation's working files in the system's temporary
// directory, private to the user and removed with everything in it when the
// object goes.

#include <string>
#include <string_view>

#include "core/error.h"

namespace platform {

class TempFolder {
public:
    // A new folder named `prefix` followed by a random part, created so that
    // it did not exist before (owner-only where the OS has permissions).
    // The error reads "create <temporary directory>/<prefix>*: <reason>".
    static core::Result<TempFolder> Create(std::string_view prefix);

    TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    TempFolder& operator=(TempFolder&&) = delete;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    // Removes the folder and its contents; a failing removal is not reported.
    ~TempFolder();

    const std::string& Path() const { return path_; }
    std::string Join(std::string_view name) const;

private:
    explicit TempFolder(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

}  // namespace platform
