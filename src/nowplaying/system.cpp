/*
 * Connects the System interface to the platform layer, and gives the helpers that sources call
 * through a Look to find processes and folders. OSSystem forwards each call to the matching
 * platform function and turns an unreadable process list into an empty one. Look reads that list
 * on its first Processes call and keeps it, so every source of one look sees the same snapshot.
 * processIDsByName and localAppData read through a Look.
 */
#include "nowplaying/system.h"

#include "core/unicode.h"
#include "platform/env.h"
#include "platform/known_folders.h"
#include "platform/tcp_ports.h"

namespace nowplaying {

namespace {

class OSSystem : public System {
public:
    std::vector<platform::ProcessEntry> Processes() override {
        auto list = platform::ListProcesses();
        // A failed listing becomes an empty list, as the System interface promises.
        return list ? std::move(*list) : std::vector<platform::ProcessEntry>{};
    }
    std::vector<platform::TopWindow> TopWindows(const std::unordered_set<std::uint32_t>& pids) override {
        return platform::ListTopWindows(pids);
    }
    std::vector<std::uint16_t> ListeningTCPPorts(std::uint32_t pid) override { return platform::ListeningTCPPorts(pid); }
    std::optional<std::string> Getenv(std::string_view name) override { return platform::Getenv(name); }
    std::optional<std::string> MusicFolder() override { return platform::MusicFolder(); }
    std::optional<std::string> CurrentUserRegistryString(const std::string& key, const std::string& value) override {
        return platform::CurrentUserRegistryString(key, value);
    }
    std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
};

}  // namespace

std::shared_ptr<System> NewOSSystem() { return std::make_shared<OSSystem>(); }

const std::vector<platform::ProcessEntry>& Look::Processes() {
    // Filled once per Look; an empty list from a failed read is kept too, and the list is never
    // refreshed for that Look.
    if (!processes_) processes_ = system_.Processes();
    return *processes_;
}

std::string normalizedProcessName(std::string_view exeFile) {
    std::string name = core::unicode::ToLower(exeFile);
    // Nothing is trimmed here, and a name of just ".exe" becomes "".
    if (name.size() > 3 && name.ends_with(".exe")) name.resize(name.size() - 4);
    return name;
}

// The variable is LocalAppData; Windows matches names without regard to
// case, other systems need the spelling asked for.
std::optional<std::string> localAppData(Look& look) {
    // The exact spelling is tried first, then the upper-case one; an empty value counts as unset,
    // so the next spelling is still tried.
    for (const char* name : {"LocalAppData", "LOCALAPPDATA"}) {
        auto value = look.Sys().Getenv(name);
        if (value && !value->empty()) return value;
    }
    return std::nullopt;
}

std::unordered_set<std::uint32_t> processIDsByName(Look& look, std::string_view name) {
    std::unordered_set<std::uint32_t> ids;
    for (const auto& p : look.Processes()) {
        // Several processes of one executable all match; the set holds each pid once.
        if (core::unicode::EqualFold(normalizedProcessName(p.exeFile), name)) ids.insert(p.pid);
    }
    return ids;
}

}  // namespace nowplaying
