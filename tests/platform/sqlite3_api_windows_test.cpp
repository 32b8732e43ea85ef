#include "platform/sqlite3_api_windows.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::sqlite::detail::BindSystemLibrary;

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// A Windows without winsqlite3.dll, or with one that lacks a function, must
// see an error, never a crash.
TEST(SQLiteApiWindowsTest, MissingLibraryOrFunctionIsAnError) {
    auto missing = BindSystemLibrary(L"zevrun-no-such-library.dll");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(startsWith(missing.error().Text(), "SQLite is unavailable: load zevrun-no-such-library.dll: "))
        << missing.error().Text();

    // A system DLL that exists but is not SQLite.
    auto wrong = BindSystemLibrary(L"kernel32.dll");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().Text(), "SQLite is unavailable: kernel32.dll has no sqlite3_open_v2");
}

TEST(SQLiteApiWindowsTest, LibraryIsTheSystemCopyOrAnError) {
    auto library = platform::sqlite::Library();
    if (!library) {
        EXPECT_TRUE(startsWith(library.error().Text(), "SQLite is unavailable: ")) << library.error().Text();
        // The outcome of the first load is kept.
        auto again = platform::sqlite::Library();
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error().Text(), library.error().Text());
        return;
    }
    EXPECT_NE((*library)->bind_text, nullptr);
    EXPECT_EQ(*platform::sqlite::Library(), *library);
}

}  // namespace
