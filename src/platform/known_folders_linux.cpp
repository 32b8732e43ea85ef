#include <sstream>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/known_folders.h"

namespace platform {

namespace {

std::string_view trimmed(std::string_view s) {
    constexpr std::string_view space = " \t\r\n";
    auto first = s.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// A value of user-dirs.dirs as xdg-user-dirs writes it: "$HOME/yyy" with yyy
// shell-escaped, or an absolute "/yyy". Other forms are not supported by that
// format and give nullopt.
std::optional<std::string> userDirValue(std::string_view raw, const std::string& home) {
    raw = trimmed(raw);
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
    std::string value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
        else if (raw[i] == '$' && raw.substr(i).starts_with("$HOME") &&
                 (i + 5 == raw.size() || raw[i + 5] == '/')) {
            if (i != 0 || home.empty()) return std::nullopt;
            value += home;
            i += 4;
            continue;
        }
        value += raw[i];
    }
    if (value.empty() || value.front() != '/') return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> MusicFolder() {
    const std::string home = Getenv("HOME").value_or("");
    std::string config;
    // A relative $XDG_CONFIG_HOME is invalid by the XDG rules and ignored.
    if (auto xdg = Getenv("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') config = *xdg;
    else if (!home.empty()) config = JoinPath(home, ".config");

    if (!config.empty()) {
        if (auto dirs = ReadFile(JoinPath(config, "user-dirs.dirs"))) {
            std::optional<std::string> music;
            std::istringstream lines(*dirs);
            std::string line;
            // The file is sourced by shells, so a later assignment wins.
            while (std::getline(lines, line)) {
                std::string_view text = trimmed(line);
                constexpr std::string_view key = "XDG_MUSIC_DIR=";
                if (!text.starts_with(key)) continue;
                if (auto value = userDirValue(text.substr(key.size()), home)) music = std::move(value);
            }
            if (music) return music;
        }
    }
    if (home.empty()) return std::nullopt;
    return JoinPath(home, "Music");
}

std::optional<std::string> CurrentUserRegistryString(const std::string&, const std::string&) { return std::nullopt; }

}  // namespace platform
