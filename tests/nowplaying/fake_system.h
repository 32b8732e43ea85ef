#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/unicode.h"
#include "nowplaying/system.h"

namespace testsupport {

// A scripted OS for the now-playing sources: processes, windows, ports,
// environment, Music folder, registry and clock are whatever the test sets.
// Setters and the System calls may run on different threads (overlapping
// looks), so everything is guarded; the counters let tests check what a source
// asked for.
class FakeSystem : public nowplaying::System {
public:
    FakeSystem() = default;

    // --- what the test sets -------------------------------------------------

    void SetProcesses(std::vector<platform::ProcessEntry> processes) {
        std::lock_guard lock(mu_);
        processes_ = std::move(processes);
    }
    void AddProcess(std::uint32_t pid, std::string exeFile) {
        std::lock_guard lock(mu_);
        processes_.push_back({pid, std::move(exeFile)});
    }
    void SetWindows(std::vector<platform::TopWindow> windows) {
        std::lock_guard lock(mu_);
        windows_ = std::move(windows);
    }
    // A visible window with a title, with a handle of its own.
    void AddWindow(std::uint32_t pid, std::string title, bool visible = true) {
        std::lock_guard lock(mu_);
        windows_.push_back({nextHandle_++, pid, visible, std::move(title)});
    }
    void SetPorts(std::uint32_t pid, std::vector<std::uint16_t> ports) {
        std::lock_guard lock(mu_);
        ports_[pid] = std::move(ports);
    }
    // nullopt removes the variable.
    void SetEnv(std::string name, std::optional<std::string> value) {
        std::lock_guard lock(mu_);
        if (value) {
            env_[std::move(name)] = std::move(*value);
        } else {
            env_.erase(name);
        }
    }
    // Windows matches environment names without regard to case; a test of a
    // Windows rule turns this on.
    void SetEnvCaseInsensitive(bool on) {
        std::lock_guard lock(mu_);
        envCaseInsensitive_ = on;
    }
    void SetMusicFolder(std::optional<std::string> folder) {
        std::lock_guard lock(mu_);
        musicFolder_ = std::move(folder);
    }
    void SetRegistryString(std::string key, std::string value, std::optional<std::string> data) {
        std::lock_guard lock(mu_);
        auto k = std::make_pair(std::move(key), std::move(value));
        if (data) {
            registry_[std::move(k)] = std::move(*data);
        } else {
            registry_.erase(k);
        }
    }
    void SetNow(std::chrono::system_clock::time_point now) {
        std::lock_guard lock(mu_);
        now_ = now;
    }
    void Advance(std::chrono::system_clock::duration d) {
        std::lock_guard lock(mu_);
        now_ += d;
    }

    // --- what the sources asked ---------------------------------------------

    int ProcessCalls() const { return processCalls_; }
    int WindowCalls() const { return windowCalls_; }
    int PortCalls() const { return portCalls_; }
    // The pid sets TopWindows was asked about, in call order.
    std::vector<std::unordered_set<std::uint32_t>> WindowQueries() const {
        std::lock_guard lock(mu_);
        return windowQueries_;
    }

    // --- nowplaying::System -------------------------------------------------

    std::vector<platform::ProcessEntry> Processes() override {
        ++processCalls_;
        std::lock_guard lock(mu_);
        return processes_;
    }
    // Like the OS: only the windows of the given processes, in the order set.
    std::vector<platform::TopWindow> TopWindows(const std::unordered_set<std::uint32_t>& pids) override {
        ++windowCalls_;
        std::lock_guard lock(mu_);
        windowQueries_.push_back(pids);
        std::vector<platform::TopWindow> out;
        for (const auto& w : windows_) {
            if (pids.contains(w.pid)) out.push_back(w);
        }
        return out;
    }
    std::vector<std::uint16_t> ListeningTCPPorts(std::uint32_t pid) override {
        ++portCalls_;
        std::lock_guard lock(mu_);
        auto it = ports_.find(pid);
        return it == ports_.end() ? std::vector<std::uint16_t>{} : it->second;
    }
    std::optional<std::string> Getenv(std::string_view name) override {
        std::lock_guard lock(mu_);
        for (const auto& [key, value] : env_) {
            if (key == name || (envCaseInsensitive_ && core::unicode::EqualFold(key, name))) return value;
        }
        return std::nullopt;
    }
    std::optional<std::string> MusicFolder() override {
        std::lock_guard lock(mu_);
        return musicFolder_;
    }
    std::optional<std::string> CurrentUserRegistryString(const std::string& key, const std::string& value) override {
        std::lock_guard lock(mu_);
        auto it = registry_.find({key, value});
        if (it == registry_.end()) return std::nullopt;
        return it->second;
    }
    std::chrono::system_clock::time_point Now() override {
        std::lock_guard lock(mu_);
        return now_;
    }

private:
    mutable std::mutex mu_;
    std::vector<platform::ProcessEntry> processes_;
    std::vector<platform::TopWindow> windows_;
    std::uintptr_t nextHandle_ = 0x1000;
    std::map<std::uint32_t, std::vector<std::uint16_t>> ports_;
    std::map<std::string, std::string, std::less<>> env_;
    bool envCaseInsensitive_ = false;
    std::optional<std::string> musicFolder_;
    std::map<std::pair<std::string, std::string>, std::string> registry_;
    // A fixed instant (2024-03-01 12:00:00 UTC), so tests never depend on the
    // real clock.
    std::chrono::system_clock::time_point now_ = std::chrono::system_clock::time_point(std::chrono::seconds(1709294400));
    std::vector<std::unordered_set<std::uint32_t>> windowQueries_;
    std::atomic<int> processCalls_{0};
    std::atomic<int> windowCalls_{0};
    std::atomic<int> portCalls_{0};
};

}  // namespace testsupport
