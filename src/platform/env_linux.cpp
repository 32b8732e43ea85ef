/*
 * Linux versions of the environment helpers: Getenv and Setenv wrap the C library's getenv, setenv
 * and unsetenv, and UserConfigDir uses $XDG_CONFIG_HOME when it is set and absolute, else $HOME
 * joined with ".config" through JoinPath.
 */
#include <cstdlib>

#include "platform/env.h"

namespace platform {

std::optional<std::string> Getenv(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

core::Status Setenv(std::string_view name, const std::optional<std::string>& value) {
    std::string key(name);
    // A present value is set with overwriting on (the 1), and nullopt removes the variable; any
    // nonzero return is reported as a bad name.
    int rc = value ? ::setenv(key.c_str(), value->c_str(), 1) : ::unsetenv(key.c_str());
    if (rc != 0) return core::Fail("set environment variable " + key + ": invalid name");
    return {};
}

core::Result<std::string> UserConfigDir() {
    if (auto xdg = Getenv("XDG_CONFIG_HOME"); xdg && !xdg->empty()) {
        // Relative values are invalid per the XDG rules.
        if ((*xdg)[0] != '/') return core::Fail("path in $XDG_CONFIG_HOME is relative");
        return *xdg;
    }
    if (auto home = Getenv("HOME"); home && !home->empty()) return JoinPath(*home, ".config");
    return core::Fail("neither $XDG_CONFIG_HOME nor $HOME is defined");
}

std::string JoinPath(std::string_view dir, std::string_view name) {
    std::string out(dir);
    // A slash is added only when dir is non-empty and lacks one: ("/home/a", ".config") gives
    // "/home/a/.config", and an empty dir gives the bare name.
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

}  // namespace platform
