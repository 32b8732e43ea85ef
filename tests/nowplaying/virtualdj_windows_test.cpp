#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "nowplaying/virtualdj.h"
#include "platform/env.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace {

// Writes `content` to a file whose UTF-16 name is given as is, unpaired
// surrogates included (Windows allows them; UTF-8 cannot carry them).
bool writeWide(const std::wstring& path, const std::string& content) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
              written == content.size();
    CloseHandle(file);
    return ok;
}

std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

TEST(VirtualDJHistoryWindows, PlaylistNameWithAnUnpairedSurrogateIsPassedOver) {
    testsupport::TempDir home;
    const std::string history = platform::JoinPath(home.Path(), "History");
    ASSERT_TRUE(platform::CreateDirectories(history));
    constexpr std::int64_t kStart = 1709294000;
    const std::string entry = "#EXTVDJ:<time>21:04</time><lastplaytime>" + std::to_string(kStart) +
                              "</lastplaytime><songlength>200</songlength>\nC:\\Music\\Artist B - Song A.mp3\n";
    ASSERT_TRUE(writeWide(wide(history) + L"\\good.m3u", entry));
    // The odd name sorts first in name order and is written last, so it is
    // the newest playlist the folder lists.
    ASSERT_TRUE(writeWide(wide(history) + L"\\a\xD800.m3u", entry));

    const std::chrono::system_clock::time_point now{std::chrono::seconds(kStart + 10)};
    core::Result<nowplaying::Track> got = std::unexpected(core::Error::New("not asked"));
    EXPECT_NO_THROW(got = nowplaying::currentVirtualDJHistoryAt(now, home.Path()));
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Artist, "Artist B");
    EXPECT_EQ(got->Title, "Song A");
}

}  // namespace
