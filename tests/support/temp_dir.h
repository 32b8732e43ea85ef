#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A fresh folder for one test, removed with everything in it afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string Join(std::string_view name) const;

private:
    std::string path_;
};

// Sets environment variables for the life of the object and restores them.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(std::string_view name, std::optional<std::string> value) { Set(name, std::move(value)); }
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void Set(std::string_view name, std::optional<std::string> value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::optional<std::string> ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view content);

}  // namespace testsupport
