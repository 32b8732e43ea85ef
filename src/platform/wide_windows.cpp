/*
 * Converts text between UTF-8 and UTF-16 with the Win32 code-page calls, turns Win32 error codes
 * into short texts, and loads DLLs from System32. Both conversions ask the system for the output
 * length first, then fill a string of exactly that size. LastError and LoadSystemLibrary build
 * their errors through ErrorText, so failures read "step: reason".
 */
#include "platform/wide_windows.h"

#include <cstdio>

namespace platform::win {

std::wstring Widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    // A null output buffer makes the call return only the number of UTF-16 units needed; the
    // second call fills them.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string Narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string ErrorText(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n > 0 && buffer != nullptr) text = Narrow(std::wstring_view(buffer, n));
    if (buffer != nullptr) LocalFree(buffer);
    // System texts end in some mix of full stop, space and line break, e.g. "Access is
    // denied.\r\n", which this loop trims to "Access is denied".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    // A code the system has no text for comes out as hex, e.g. 0x1234 gives "error 0x00001234".
    if (text.empty()) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "error 0x%08lx", static_cast<unsigned long>(code));
        return hex;
    }
    if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

core::Error LastError(std::string_view step) {
    // Read before anything else, since FormatMessageW and LocalFree inside ErrorText can overwrite
    // the thread's last error.
    DWORD code = GetLastError();
    return core::Error::New(std::string(step) + ": " + ErrorText(code));
}

core::Result<HMODULE> LoadSystemLibrary(std::wstring_view dll) {
    HMODULE module = LoadLibraryExW(std::wstring(dll).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return std::unexpected(LastError("load " + Narrow(dll)));
    return module;
}

}  // namespace platform::win
