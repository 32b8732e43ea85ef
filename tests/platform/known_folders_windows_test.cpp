/*
 * Checks registry string reads and the music folder lookup on Windows. ScratchKey creates a key
 * under HKEY_CURRENT_USER, and its values are written as REG_SZ, REG_EXPAND_SZ or REG_DWORD. Each
 * case then reads one value back through CurrentUserRegistryString and compares it with the text
 * stored, or with nullopt for numbers and missing names. The music folder test only checks the
 * shape of the path.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/known_folders.h"
#include "platform/wide_windows.h"

namespace {

// A key of its own under HKEY_CURRENT_USER, removed with its values after
// the test.
class ScratchKey {
public:
    // Any tree left at this path is deleted first, so values from an earlier run that ended early
    // cannot change the results; ok_ records whether the key was created.
    explicit ScratchKey(std::string path) : path_(std::move(path)) {
        RegDeleteTreeW(HKEY_CURRENT_USER, platform::win::Widen(path_).c_str());
        ok_ = RegCreateKeyExW(HKEY_CURRENT_USER, platform::win::Widen(path_).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key_, nullptr) == ERROR_SUCCESS;
    }
    // The handle is closed before the tree is deleted; the delete runs even when creation failed.
    ~ScratchKey() {
        if (key_ != nullptr) RegCloseKey(key_);
        RegDeleteTreeW(HKEY_CURRENT_USER, platform::win::Widen(path_).c_str());
    }
    ScratchKey(const ScratchKey&) = delete;
    ScratchKey& operator=(const ScratchKey&) = delete;
    bool ok() const { return ok_; }
    const std::string& path() const { return path_; }

    // `terminated` false stores the text without its final NUL, which the
    // registry allows and readers must cope with.
    bool SetText(const std::string& name, const std::string& text, DWORD type, bool terminated = true) {
        std::wstring wide = platform::win::Widen(text);
        // The size is in bytes of UTF-16 text. For "C:\NoNul" (8 characters) that is 18 bytes with
        // the NUL and 16 without it.
        DWORD bytes = static_cast<DWORD>((wide.size() + (terminated ? 1 : 0)) * sizeof(wchar_t));
        return RegSetValueExW(key_, platform::win::Widen(name).c_str(), 0, type,
                              reinterpret_cast<const BYTE*>(wide.c_str()), bytes) == ERROR_SUCCESS;
    }
    bool SetNumber(const std::string& name, DWORD number) {
        return RegSetValueExW(key_, platform::win::Widen(name).c_str(), 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&number), sizeof number) == ERROR_SUCCESS;
    }

private:
    std::string path_;
    HKEY key_ = nullptr;
    bool ok_ = false;
};

TEST(KnownFoldersWindowsTest, RegistryStringsAsStored) {
    // The process id in the key name keeps test processes running at the same time from sharing a
    // key.
    ScratchKey key("Software\\ZevrunTest\\KnownFolders" + std::to_string(GetCurrentProcessId()));
    ASSERT_TRUE(key.ok());
    // At 3000 characters, this value makes a reader that starts with a small buffer ask for the
    // size and read again.
    const std::string longText(3000, 'x');
    ASSERT_TRUE(key.SetText("HomeFolder", " D:\\VDJ ", REG_SZ));
    ASSERT_TRUE(key.SetText("Expandable", "%USERPROFILE%\\VirtualDJ", REG_EXPAND_SZ));
    ASSERT_TRUE(key.SetText("Unterminated", "C:\\NoNul", REG_SZ, false));
    // This is UTF-8 input: Widen turns it into UTF-16 for the registry, and the read is expected
    // to return the same UTF-8 bytes.
    ASSERT_TRUE(key.SetText("Unicode", "C:\\M\xc3\xbczik \xe2\x99\xab", REG_SZ));
    ASSERT_TRUE(key.SetText("Empty", "", REG_SZ));
    ASSERT_TRUE(key.SetText("Long", longText, REG_SZ));
    ASSERT_TRUE(key.SetNumber("Number", 7));

    struct Case {
        const char* name;
        std::string key;
        std::string value;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {"plain string, untrimmed", key.path(), "HomeFolder", " D:\\VDJ "},
        {"expandable string is not expanded", key.path(), "Expandable", "%USERPROFILE%\\VirtualDJ"},
        {"string stored without its NUL", key.path(), "Unterminated", "C:\\NoNul"},
        {"UTF-16 comes back as UTF-8", key.path(), "Unicode", "C:\\M\xc3\xbczik \xe2\x99\xab"},
        {"empty string", key.path(), "Empty", ""},
        {"longer than a first guess of the size", key.path(), "Long", longText},
        {"a number is not a string", key.path(), "Number", std::nullopt},
        {"missing value", key.path(), "Missing", std::nullopt},
        {"missing key", key.path() + "\\Absent", "HomeFolder", std::nullopt},
        {"value name without regard to case", key.path(), "homefolder", " D:\\VDJ "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::CurrentUserRegistryString(c.key, c.value), c.want);
    }
}

TEST(KnownFoldersWindowsTest, MusicFolderIsTheUsersKnownFolder) {
    auto music = platform::MusicFolder();
    ASSERT_TRUE(music.has_value());
    // "C:\Users\<name>\Music" on Windows, "C:\users\<name>\Music" under Wine.
    EXPECT_GE(music->size(), 3u);
    // Characters 1 and 2 must be a colon and a backslash, as in a drive-letter path; the size
    // check above keeps the substr inside the string.
    EXPECT_EQ(music->substr(1, 2), ":\\");
    EXPECT_TRUE(music->ends_with("\\Music")) << *music;
}

}  // namespace
