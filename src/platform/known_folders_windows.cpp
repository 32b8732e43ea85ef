#include <windows.h>
#include <shlobj.h>

#include <string>

#include "platform/known_folders.h"
#include "platform/wide_windows.h"

namespace platform {

namespace {

// FOLDERID_Music, declared here so that no GUID library must provide it.
constexpr GUID kFolderIdMusic = {0x4BD8D571, 0x6D19, 0x48D3, {0xBE, 0x97, 0x42, 0x22, 0x20, 0x08, 0x0E, 0x43}};

struct TaskMemText {
    PWSTR text = nullptr;
    ~TaskMemText() { CoTaskMemFree(text); }
};

class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

}  // namespace

std::optional<std::string> MusicFolder() {
    TaskMemText path;
    // The out text is allocated even on some failures, so it is freed on
    // every way out.
    HRESULT hr = SHGetKnownFolderPath(kFolderIdMusic, 0, nullptr, &path.text);
    if (FAILED(hr) || path.text == nullptr) return std::nullopt;
    return win::Narrow(path.text);
}

std::optional<std::string> CurrentUserRegistryString(const std::string& key, const std::string& value) {
    RegistryKey opened;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, win::Widen(key).c_str(), 0, KEY_QUERY_VALUE, opened.out()) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    const std::wstring name = win::Widen(value);
    // The value may change size between the two calls; ask again when it grew.
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD type = 0;
        DWORD bytes = 0;
        LONG rc = RegQueryValueExW(opened.get(), name.c_str(), nullptr, &type, nullptr, &bytes);
        if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
        // Room for a terminator the stored data may lack.
        std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD filled = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        rc = RegQueryValueExW(opened.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &filled);
        if (rc == ERROR_MORE_DATA) continue;
        if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
        text.resize(filled / sizeof(wchar_t));
        // Stored strings usually end with one NUL, sometimes several or none;
        // an expandable string is returned as stored, unexpanded.
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        return win::Narrow(text);
    }
    return std::nullopt;
}

}  // namespace platform
