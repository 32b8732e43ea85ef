#pragma once

// Finding a WebView2 runtime on this machine and the function that starts a
// web-view environment from it.

#include <windows.h>

#include <functional>
#include <string>

#include "core/error.h"
#include "shell/webview2_runtime.h"
#include "shell/webview2_windows.h"

namespace shell::webview2 {

// The registry and files of this machine. The roots default to the real
// HKLM and HKCU; tests pass keys of their own.
class SystemRegistry final : public RuntimeRegistry {
public:
    explicit SystemRegistry(HKEY machine = HKEY_LOCAL_MACHINE, HKEY user = HKEY_CURRENT_USER)
        : machine_(machine), user_(user) {}
    std::optional<std::string> ReadString(RegistryRoot root, std::string_view key,
                                          std::string_view value) const override;
    bool FileExists(std::string_view path) const override;

private:
    HKEY machine_;
    HKEY user_;
};

// Starts creating an environment whose user data lives in `userDataFolder`;
// `handler` is called on this thread's message loop with the outcome.
using StartEnvironment = std::function<HRESULT(const std::wstring& userDataFolder, EnvironmentCompletedHandler* handler)>;

// Microsoft's WebView2Loader.dll when one sits in `programFolder`, otherwise
// the installed runtime's own DLL as `registry` finds it. The DLL stays loaded
// for the life of the process. The error says what is missing.
core::Result<StartEnvironment> FindEnvironment(const RuntimeRegistry& registry, const std::wstring& programFolder);

// The text shown when no usable runtime is found: what is missing, why, and
// where to get it.
std::string MissingRuntimeText(const core::Error& why);

}  // namespace shell::webview2
