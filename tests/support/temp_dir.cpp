/*
 * Implements the per-test folder, scoped environment changes and whole-file reads and writes.
 * Paths are kept as UTF-8 strings and turned back into paths with u8path whenever the filesystem
 * is touched.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/env.h"

namespace fs = std::filesystem;

namespace testsupport {

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    fs::path base = fs::temp_directory_path();
    // A random number plus a process-wide counter make name collisions rare; after 100 failed
    // names the constructor throws.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / ("zevrun-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate.u8string().empty() ? candidate.string() : reinterpret_cast<const char*>(candidate.u8string().c_str());
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    fs::remove_all(fs::u8path(path_), ec);
}

std::string TempDir::Join(std::string_view name) const { return platform::JoinPath(path_, name); }

ScopedEnv::~ScopedEnv() {
    // Restoring in reverse order means a name set twice ends with its first saved value, the one
    // it had before this object.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) (void)platform::Setenv(it->first, it->second);
}

void ScopedEnv::Set(std::string_view name, std::optional<std::string> value) {
    // The old value is saved before the change, including nullopt for an unset variable, so the
    // destructor can unset it again.
    saved_.emplace_back(std::string(name), platform::Getenv(name));
    (void)platform::Setenv(name, value);
}

std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, std::string_view content) {
    std::ofstream out(fs::u8path(path), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace testsupport
