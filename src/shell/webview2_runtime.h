#pragma once

// Finding an installed Edge WebView2 runtime without Microsoft's loader DLL:
// the runtime's updater records, per machine (HKLM) or per user (HKCU), the
// folder of the installed version; the DLL that creates web views sits below
// it in a folder per processor architecture. The lookup reads the registry and
// the file system through a seam, so the same rules are checked with a fake.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace shell::webview2 {

enum class RegistryRoot { LocalMachine, CurrentUser };

// What the lookup needs of the machine. Paths and values are UTF-8.
class RuntimeRegistry {
public:
    virtual ~RuntimeRegistry() = default;
    // The string `value` of `key` under `root`, read in the registry's 32-bit
    // view (where the updater writes); nullopt when the key or value is absent.
    virtual std::optional<std::string> ReadString(RegistryRoot root, std::string_view key,
                                                  std::string_view value) const = 0;
    virtual bool FileExists(std::string_view path) const = 0;
};

// The stable channel's client state key and the value naming the runtime folder.
inline constexpr std::string_view kStableClientStateKey =
    "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr std::string_view kRuntimeFolderValue = "EBWebView";
// Older runtimes lack interfaces the window relies on.
inline constexpr int kMinimumBuild = 1150;
inline constexpr std::string_view kRuntimeDll = "EmbeddedBrowserWebView.dll";

struct Runtime {
    std::string Version;  // "120.0.2210.91"
    std::string DllPath;  // <folder>\EBWebView\<arch>\EmbeddedBrowserWebView.dll
};

// The processor architecture's folder name for this build: "x64", "x86" or "arm64".
std::string_view ProcessArchitecture();

// The machine-wide runtime first, then the user's own. The error says why
// each registered runtime was passed over, or that none is registered.
core::Result<Runtime> FindRuntime(const RuntimeRegistry& registry, std::string_view arch);

}  // namespace shell::webview2
