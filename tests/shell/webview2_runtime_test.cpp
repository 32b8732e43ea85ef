/*
 * FindRuntime is checked here against an in-memory registry and file set rather than the real
 * system. Each case writes one folder value per root and optionally the DLL file under one
 * architecture folder. The checks then cover which install wins, the architecture, the oldest
 * build accepted and the wording of each reason for passing an install over. The lookup is always
 * asked for x64, so an install whose DLL sits under another architecture is passed over.
 */
#include "shell/webview2_runtime.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

namespace {

using shell::webview2::FindRuntime;
using shell::webview2::RegistryRoot;

// These short aliases keep the case table readable.
constexpr RegistryRoot HKLM = RegistryRoot::LocalMachine;
constexpr RegistryRoot HKCU = RegistryRoot::CurrentUser;
// Written out here rather than taken from the header, so a typo in either
// place shows: the fake answers only this exact key and value name.
constexpr const char* kKey = "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// The version folder is appended to these prefixes, so each case names its own version.
constexpr const char* kMachineFolder = "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\";
constexpr const char* kUserFolder = "C:\\Users\\dj\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\";

// The fake answers only exact (root, key, value name) triples and exact file paths. Any other key,
// name or path the lookup asks about therefore reads as absent.
class FakeRegistry : public shell::webview2::RuntimeRegistry {
public:
    std::map<std::tuple<RegistryRoot, std::string, std::string>, std::string> values;
    std::set<std::string> files;

    // Any triple that was not stored gives nullopt, just as a missing registry value would.
    std::optional<std::string> ReadString(RegistryRoot root, std::string_view key,
                                          std::string_view value) const override {
        auto found = values.find({root, std::string(key), std::string(value)});
        if (found == values.end()) return std::nullopt;
        return found->second;
    }
    // Paths match only as exact strings, with no case-folding or normalising of separators.
    bool FileExists(std::string_view path) const override { return files.contains(std::string(path)); }
};

struct Install {
    RegistryRoot root;
    std::string folder;   // registered runtime folder, ending in the version
    std::string dllArch;  // architecture folder that really holds the DLL; empty for none
};

// Trailing backslashes are stripped so a folder with a trailing separator gives the same DLL path.
// For example, "...\\121.0.2277.83\\" with x64 gives
// "...\\121.0.2277.83\\EBWebView\\x64\\EmbeddedBrowserWebView.dll".
std::string Dll(const std::string& folder, const std::string& arch) {
    std::string base = folder;
    while (!base.empty() && base.back() == '\\') base.pop_back();
    return base + "\\EBWebView\\" + arch + "\\EmbeddedBrowserWebView.dll";
}

struct Case {
    const char* name;
    std::vector<Install> installs;
    std::string wantDll;      // empty: the lookup fails
    std::string wantVersion;
    // These are substrings that must appear in the error text when the lookup fails.
    std::vector<std::string> errorMentions;
};

TEST(WebView2RuntimeLookup, FollowsTheRegistryAndTheFiles) {
    const std::string machine = std::string(kMachineFolder) + "120.0.2210.91";
    const std::string user = std::string(kUserFolder) + "121.0.2277.83";
    const std::string oldMachine = std::string(kMachineFolder) + "86.0.622.38";
    const std::string edge = std::string(kMachineFolder) + "109.0.1149.99";
    // The cases cover the machine-wide install being preferred, falling back to per-user when the
    // machine-wide one is unusable, and the build floor. Build 1149 is rejected, and the message
    // for the oldest runtime cites 1150. They also cover the wrong architecture, a folder with no
    // version, and an empty value.
    const Case cases[] = {
        {"nothing registered", {}, "", "", {"no WebView2 runtime is installed"}},
        {"machine-wide", {{HKLM, machine, "x64"}}, Dll(machine, "x64"), "120.0.2210.91", {}},
        {"machine-wide wins over per-user", {{HKLM, machine, "x64"}, {HKCU, user, "x64"}}, Dll(machine, "x64"),
         "120.0.2210.91", {}},
        {"per-user only", {{HKCU, user, "x64"}}, Dll(user, "x64"), "121.0.2277.83", {}},
        {"trailing separator on the folder", {{HKCU, user + "\\", "x64"}}, Dll(user, "x64"), "121.0.2277.83", {}},
        {"machine-wide too old, per-user fine", {{HKLM, oldMachine, "x64"}, {HKCU, user, "x64"}}, Dll(user, "x64"),
         "121.0.2277.83", {}},
        {"only too old", {{HKLM, oldMachine, "x64"}}, "", "", {"86.0.622.38", "too old", "build 622", "1150"}},
        {"one build below the minimum", {{HKLM, edge, "x64"}}, "", "", {"build 1149"}},
        {"wrong architecture folder", {{HKLM, machine, "x86"}}, "", "", {"120.0.2210.91", "no x64"}},
        {"machine-wide lacks the DLL, per-user fine", {{HKLM, machine, ""}, {HKCU, user, "x64"}}, Dll(user, "x64"),
         "121.0.2277.83", {}},
        {"folder names no version", {{HKCU, std::string(kUserFolder) + "current", "x64"}}, "", "",
         {"names no version"}},
        {"both passed over: both reasons", {{HKLM, oldMachine, "x64"}, {HKCU, user, "arm64"}}, "", "",
         {"machine-wide runtime 86.0.622.38 is too old", "per-user runtime 121.0.2277.83 has no x64"}},
        {"empty value", {{HKLM, "", ""}}, "", "", {"no WebView2 runtime is installed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRegistry registry;
        for (const Install& install : c.installs) {
            // Every install writes the same value name under its root, so a case may list each
            // root only once. A second entry would overwrite the first.
            registry.values[{install.root, kKey, "EBWebView"}] = install.folder;
            // An empty dllArch means no DLL file exists for that install.
            if (!install.dllArch.empty()) registry.files.insert(Dll(install.folder, install.dllArch));
        }
        auto found = FindRuntime(registry, "x64");
        if (c.wantDll.empty()) {
            // The DllPath shown on failure is read only when the lookup wrongly succeeded, so a
            // value is there to read.
            ASSERT_FALSE(found) << found->DllPath;
            for (const std::string& part : c.errorMentions) {
                EXPECT_NE(found.error().Text().find(part), std::string::npos) << found.error().Text();
            }
        } else {
            ASSERT_TRUE(found) << found.error().Text();
            EXPECT_EQ(found->DllPath, c.wantDll);
            EXPECT_EQ(found->Version, c.wantVersion);
        }
    }
}

// Even with the DLL file present, a folder found under another channel's key, or a version under
// another value name, must not count as a runtime.
TEST(WebView2RuntimeLookup, ValuesUnderOtherKeysOrNamesAreNotTheRuntime) {
    const std::string machine = std::string(kMachineFolder) + "120.0.2210.91";
    FakeRegistry registry;
    registry.files.insert(Dll(machine, "x64"));
    // The beta channel's key and the documented "pv" value are not where the folder is read from.
    registry.values[{HKLM, "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
                     "EBWebView"}] = machine;
    registry.values[{HKLM, kKey, "pv"}] = "120.0.2210.91";
    EXPECT_FALSE(FindRuntime(registry, "x64"));
}

}  // namespace
