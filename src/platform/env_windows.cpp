/*
 * Windows versions of the environment helpers, which convert names and values between UTF-8 and
 * UTF-16 with win::Widen and win::Narrow; UserConfigDir returns %AppData% as it is and fails when
 * it is unset or empty.
 */
#include <vector>

#include "platform/env.h"
#include "platform/wide_windows.h"

namespace platform {

std::optional<std::string> Getenv(std::string_view name) {
    std::wstring key = win::Widen(name);
    SetLastError(ERROR_SUCCESS);
    // With a zero-size buffer the call returns the length needed, terminator included; a result of
    // zero means either unset or an empty value, and the last error, cleared just before, tells
    // them apart.
    DWORD n = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::vector<wchar_t> buffer(n);
    DWORD got = GetEnvironmentVariableW(key.c_str(), buffer.data(), n);
    if (got >= n) return std::nullopt;  // changed under us; treat as unset
    return win::Narrow(std::wstring_view(buffer.data(), got));
}

core::Status Setenv(std::string_view name, const std::optional<std::string>& value) {
    std::wstring key = win::Widen(name);
    std::wstring wide = value ? win::Widen(*value) : std::wstring();
    if (!SetEnvironmentVariableW(key.c_str(), value ? wide.c_str() : nullptr)) {
        return std::unexpected(win::LastError("set environment variable " + std::string(name)));
    }
    return {};
}

core::Result<std::string> UserConfigDir() {
    auto appData = Getenv("AppData");
    if (!appData || appData->empty()) return core::Fail("%AppData% is not defined");
    return *appData;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
    std::string out(dir);
    // A backslash is added only when dir ends in neither kind of slash.
    if (!out.empty() && out.back() != '\\' && out.back() != '/') out.push_back('\\');
    out.append(name);
    return out;
}

}  // namespace platform
