/*
 * Creates the folder on Windows by trying random hexadecimal names under the user's temporary
 * directory until one can be created. It gives up after 100 names that already exist, or at the
 * first other failure.
 */
#include <windows.h>

#include <array>

#include "platform/env.h"
#include "platform/loopback.h"
#include "platform/temp_folder.h"
#include "platform/wide_windows.h"

namespace platform {

core::Result<TempFolder> TempFolder::Create(std::string_view prefix) {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
    // GetTempPathW returns the length without the terminator, or a larger needed size when the
    // buffer is too small, so anything above MAX_PATH counts as failure.
    if (length == 0 || length > MAX_PATH) return std::unexpected(win::LastError("find the temporary directory"));
    std::wstring base(buffer, length);
    while (!base.empty() && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
    const std::string baseText = win::Narrow(base);

    // The user's own temporary directory is private to the user already; the
    // name only has to be new.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::array<unsigned char, 8> random{};
        if (auto got = RandomBytes(random); !got) return std::unexpected(got.error());
        std::string name(prefix);
        for (unsigned char byte : random) {
            constexpr char kHex[] = "0123456789abcdef";
            // Each byte becomes two hex digits, high half first: 0xA7 gives "a7", so the random
            // part is 16 characters long.
            name.push_back(kHex[byte >> 4]);
            name.push_back(kHex[byte & 15]);
        }
        const std::string path = JoinPath(baseText, name);
        if (::CreateDirectoryW(win::Widen(path).c_str(), nullptr)) return TempFolder(path);
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            return std::unexpected(win::LastError("create " + JoinPath(baseText, std::string(prefix) + "*")));
        }
    }
    return core::Fail("create " + JoinPath(baseText, std::string(prefix) + "*") + ": no unused name found");
}

}  // namespace platform
