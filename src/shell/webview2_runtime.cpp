/*
 * Picks the first registered WebView2 runtime that passes every check, trying the machine-wide
 * entry and then the per-user one. For each it reads the recorded folder and takes the version
 * from the folder's last path component. It then requires a four-part version whose build is at
 * least kMinimumBuild, and the architecture's DLL below the folder. Each rejection is kept as a
 * reason, and when none passes the reasons are joined into the error.
 */
#include "shell/webview2_runtime.h"

#include <charconv>
#include <vector>

namespace shell::webview2 {
namespace {

// The third of four dot-separated numbers ("120.0.2210.91" -> 2210).
std::optional<int> BuildNumber(std::string_view version) {
    // Each part must begin with digits and each of the first three must end in a dot. "120.0.2210"
    // fails for lack of a fourth part, "1.2.3.4.5" for the text left over, and a part too big for
    // int fails on from_chars' range error.
    int parts[4] = {};
    for (int i = 0; i < 4; ++i) {
        const char* end = version.data() + version.size();
        auto [next, ec] = std::from_chars(version.data(), end, parts[i]);
        if (ec != std::errc() || next == version.data()) return std::nullopt;
        version.remove_prefix(static_cast<std::size_t>(next - version.data()));
        if (i < 3) {
            if (!version.starts_with('.')) return std::nullopt;
            version.remove_prefix(1);
        }
    }
    if (!version.empty()) return std::nullopt;
    return parts[2];
}

}  // namespace

std::string_view ProcessArchitecture() {
#if defined(__aarch64__) || defined(_M_ARM64)
    return "arm64";
#elif defined(__x86_64__) || defined(_M_X64)
    return "x64";
#else
    return "x86";
#endif
}

core::Result<Runtime> FindRuntime(const RuntimeRegistry& registry, std::string_view arch) {
    std::vector<std::string> passedOver;
    for (RegistryRoot root : {RegistryRoot::LocalMachine, RegistryRoot::CurrentUser}) {
        const std::string where = root == RegistryRoot::LocalMachine ? "machine-wide" : "per-user";
        std::optional<std::string> folder = registry.ReadString(root, kStableClientStateKey, kRuntimeFolderValue);
        if (!folder || folder->empty()) continue;
        while (!folder->empty() && (folder->back() == '\\' || folder->back() == '/')) folder->pop_back();
        // Trailing separators are stripped first, so "C:\R\120.0.2210.91\" still yields
        // "120.0.2210.91". With no separator at all, find_last_of gives npos, and npos + 1 wraps
        // to 0, which takes the whole folder.
        std::string version = folder->substr(folder->find_last_of("\\/") + 1);
        std::optional<int> build = BuildNumber(version);
        if (!build) {
            passedOver.push_back("the " + where + " runtime folder \"" + *folder + "\" names no version");
            continue;
        }
        if (*build < kMinimumBuild) {
            passedOver.push_back("the " + where + " runtime " + version + " is too old (build " +
                                 std::to_string(*build) + ", at least " + std::to_string(kMinimumBuild) + " needed)");
            continue;
        }
        std::string dll = *folder + "\\EBWebView\\" + std::string(arch) + "\\" + std::string(kRuntimeDll);
        if (!registry.FileExists(dll)) {
            passedOver.push_back("the " + where + " runtime " + version + " has no " + std::string(arch) + " " +
                                 std::string(kRuntimeDll));
            continue;
        }
        // The machine-wide entry wins when both would pass; the per-user one is then never read.
        return Runtime{std::move(version), std::move(dll)};
    }
    // Reached with no reasons only when neither root has a non-empty folder value; otherwise each
    // reason is joined with "; ", machine-wide first.
    if (passedOver.empty()) return core::Fail("no WebView2 runtime is installed");
    std::string text = passedOver.front();
    for (std::size_t i = 1; i < passedOver.size(); ++i) text += "; " + passedOver[i];
    return core::Fail(std::move(text));
}

}  // namespace shell::webview2
