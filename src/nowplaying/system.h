#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/error.h"
#include "platform/processes.h"
#include "platform/top_windows.h"

// What the sources need of the OS, behind one interface so that every
// source's whole algorithm runs in tests with a fake on any OS.
namespace nowplaying {

class System {
public:
    virtual ~System() = default;
    // Empty when the process list cannot be read.
    virtual std::vector<platform::ProcessEntry> Processes() = 0;
    virtual std::vector<platform::TopWindow> TopWindows(const std::unordered_set<std::uint32_t>& pids) = 0;
    virtual std::vector<std::uint16_t> ListeningTCPPorts(std::uint32_t pid) = 0;
    virtual std::optional<std::string> Getenv(std::string_view name) = 0;
    virtual std::optional<std::string> MusicFolder() = 0;
    virtual std::optional<std::string> CurrentUserRegistryString(const std::string& key, const std::string& value) = 0;
    virtual std::chrono::system_clock::time_point Now() = 0;
};

// The real OS.
std::shared_ptr<System> NewOSSystem();

// One look of the chain: the process list is read once, on first need, and
// shared by every source of this look.
class Look {
public:
    explicit Look(System& system) : system_(system) {}

    System& Sys() { return system_; }
    const std::vector<platform::ProcessEntry>& Processes();

private:
    System& system_;
    std::optional<std::vector<platform::ProcessEntry>> processes_;
};

// Lower-cases an executable's file name and cuts a final ".exe":
// "VirtualDJ.EXE" -> "virtualdj".
std::string normalizedProcessName(std::string_view exeFile);

// The ids of the processes whose executable, so normalised, equals `name`
// under Unicode case folding. Never fails: an unreadable list gives none.
std::unordered_set<std::uint32_t> processIDsByName(Look& look, std::string_view name);

// %LocalAppData% (either spelling), or nullopt when unset or empty.
std::optional<std::string> localAppData(Look& look);

}  // namespace nowplaying
