/*
 * Tests how currentMixxx finds the playing track. It looks for a process with a matching name and
 * takes the first visible window of it whose title ends in " | Mixxx". It splits the rest at the
 * first " - " into artist and title, then fills album, genre, tempo and key from a matching row of
 * the SQLite library under LocalAppData. The fixture gives each test a FakeSystem with one
 * matching process and a fresh library path, and MakeLibrary writes the real table layout with
 * chosen rows. Any trouble with the library falls back to a track from the window title alone.
 */
#include "nowplaying/mixxx.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "nowplaying/fake_system.h"
#include "nowplaying/mixxx_fixture.h"
#include "nowplaying/sources.h"
#include "platform/env.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nowplaying::Track;
using testsupport::FakeSystem;
using testsupport::SQLiteFile;
using testsupport::TempDir;

constexpr std::uint32_t kMixxxPid = 4242;

// Wraps s as an SQL string literal, doubling each single quote: it's becomes 'it''s'.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// One row of Mixxx's library.
struct LibraryRow {
    int id;
    std::string artist;
    std::string title;
    std::string album;
    std::string genre;
    // nullopt is written as SQL NULL, which the reader turns into a tempo of 0.
    std::optional<double> bpm;
    std::string key;
    // 1 marks the row as deleted, and the reader never chooses such a row.
    int deleted = 0;

    std::string Insert() const {
        return "INSERT INTO library (id, artist, title, album, genre, bpm, key, mixxx_deleted, duration, samplerate) "
               "VALUES (" +
               std::to_string(id) + ", " + quoted(artist) + ", " + quoted(title) + ", " + quoted(album) + ", " +
               quoted(genre) + ", " + (bpm ? std::to_string(*bpm) : std::string("NULL")) + ", " + quoted(key) + ", " +
               std::to_string(deleted) + ", 322.5, 44100);";
    }
};

// Track fields run title, artist, album, genre, tempo, key, source, detection, so title comes
// first, the reverse of this function's argument order.
Track libraryTrack(std::string artist, std::string title, std::string album, std::string genre, double bpm,
                   std::string key) {
    return {std::move(title), std::move(artist), std::move(album), std::move(genre), bpm, std::move(key), "Mixxx",
            "Mixxx current-track metadata"};
}

// What the reader gives when no library row matches: artist and title from the window, everything
// else empty or 0.
Track titleTrack(std::string artist, std::string title) {
    return {std::move(title), std::move(artist), "", "", 0, "", "Mixxx", "Mixxx current-track metadata"};
}

class MixxxTest : public ::testing::Test {
protected:
    // pid 1 has a name that must not match. LocalAppData points at the temp dir, so the library
    // path is its Mixxx/mixxxdb.sqlite.
    void SetUp() override {
        sys_.AddProcess(1, "systemd");
        sys_.AddProcess(kMixxxPid, "mixxx.exe");
        sys_.SetEnv("LocalAppData", dir_.Path());
        std::filesystem::create_directories(std::filesystem::u8path(dir_.Join("Mixxx")));
        libraryPath_ = platform::JoinPath(dir_.Join("Mixxx"), "mixxxdb.sqlite");
    }

    // A fresh library with Mixxx's schema and these rows.
    ::testing::AssertionResult MakeLibrary(const std::vector<LibraryRow>& rows, const std::string& path = {}) {
        // An empty path means the fixture's own library file.
        SQLiteFile db(path.empty() ? libraryPath_ : path);
        if (!db.Ok()) return ::testing::AssertionFailure() << db.Error();
        std::string sql(testsupport::kMixxxLibrarySchema);
        for (const auto& row : rows) sql += row.Insert();
        return db.Exec(sql);
    }

    // A fresh Look on each call, so a test can change processes, windows or environment between
    // calls.
    core::Result<Track> Current(const core::Context& ctx = core::Context()) {
        nowplaying::Look look(sys_);
        return nowplaying::currentMixxx(ctx, look);
    }

    TempDir dir_;
    FakeSystem sys_;
    std::string libraryPath_;
};

// Row id 7; later cases add rows with id 9 to see which of two matches is chosen.
const LibraryRow kDaftPunk{7, "Daft Punk", "One More Time", "Discovery", "House", 122.9, "4A"};

TEST_F(MixxxTest, WindowTitleAndLibrary) {
    ZEVRUN_SKIP_WITHOUT_SQLITE();
    struct Case {
        const char* name;
        std::string windowTitle;
        std::vector<LibraryRow> rows;
        std::optional<Track> want;  // nullopt: nothing found
    };
    // A row matches when its trimmed artist and title equal the window's exactly, case included.
    // Among matches, the highest id not marked deleted wins, so 9 beats 7. A display text with no
    // " - " gives nothing, and the suffix must be " | Mixxx" in that exact case.
    const std::vector<Case> cases = {
        {"the library row fills album, genre, tempo and key",
         "Daft Punk - One More Time | Mixxx",
         {kDaftPunk},
         libraryTrack("Daft Punk", "One More Time", "Discovery", "House", 122.9, "4A")},
        {"no matching row: the title alone",
         "Daft Punk - One More Time | Mixxx",
         {{1, "Daft Punk", "Aerodynamic", "Discovery", "House", 123, "4A"}},
         titleTrack("Daft Punk", "One More Time")},
        {"nothing loaded", "Mixxx", {kDaftPunk}, std::nullopt},
        {"the first ' - ' splits", "Artist - Song - Remix | Mixxx", {}, titleTrack("Artist", "Song - Remix")},
        {"single quotes match their row",
         "Guns N' Roses - Sweet Child O' Mine | Mixxx",
         {{3, "Guns N' Roses", "Sweet Child O' Mine", "Appetite for Destruction", "Rock", 125.3, "Db"}},
         libraryTrack("Guns N' Roses", "Sweet Child O' Mine", "Appetite for Destruction", "Rock", 125.3, "Db")},
        {"a title alone without a row", "Only A Title | Mixxx", {}, std::nullopt},
        {"the suffix alone", " | Mixxx", {kDaftPunk}, std::nullopt},
        {"the suffix in lower case", "Daft Punk - One More Time | mixxx", {kDaftPunk}, std::nullopt},
        {"the newest row wins",
         "Daft Punk - One More Time | Mixxx",
         {kDaftPunk, {9, "Daft Punk", "One More Time", "Discovery (reimport)", "French House", 123, "5A"}},
         libraryTrack("Daft Punk", "One More Time", "Discovery (reimport)", "French House", 123, "5A")},
        {"a deleted row is never chosen",
         "Daft Punk - One More Time | Mixxx",
         {kDaftPunk, {9, "Daft Punk", "One More Time", "Deleted", "Deleted", 99, "1A", 1}},
         libraryTrack("Daft Punk", "One More Time", "Discovery", "House", 122.9, "4A")},
        {"only deleted rows: the title alone",
         "Daft Punk - One More Time | Mixxx",
         {{9, "Daft Punk", "One More Time", "Deleted", "Deleted", 99, "1A", 1}},
         titleTrack("Daft Punk", "One More Time")},
        {"the library's padding is trimmed on both sides",
         "Daft Punk - One More Time | Mixxx",
         {{4, "  Daft Punk ", " One More Time  ", " Discovery ", " House ", 122.9, " 4A "}},
         libraryTrack("Daft Punk", "One More Time", "Discovery", "House", 122.9, "4A")},
        {"case matters",
         "daft punk - one more time | Mixxx",
         {kDaftPunk},
         titleTrack("daft punk", "one more time")},
        {"no tempo reads 0",
         "Daft Punk - One More Time | Mixxx",
         {{5, "Daft Punk", "One More Time", "Discovery", "House", std::nullopt, ""}},
         libraryTrack("Daft Punk", "One More Time", "Discovery", "House", 0, "")},
        {"a title that looks like SQL is only text",
         "x' OR '1'='1 - y | Mixxx",
         {kDaftPunk},
         titleTrack("x' OR '1'='1", "y")},
        {"padding around the display text",
         "   Daft Punk - One More Time    | Mixxx",
         {kDaftPunk},
         libraryTrack("Daft Punk", "One More Time", "Discovery", "House", 122.9, "4A")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new file, since creating the table again in an old file would
        // fail.
        std::filesystem::remove(std::filesystem::u8path(libraryPath_));
        ASSERT_TRUE(MakeLibrary(c.rows));
        // Clears the window list so only this case's title is seen.
        sys_.SetWindows({});
        sys_.AddWindow(kMixxxPid, c.windowTitle);
        auto track = Current();
        if (c.want) {
            ASSERT_TRUE(track.has_value()) << track.error().Text();
            EXPECT_EQ(*track, *c.want);
        } else {
            ASSERT_FALSE(track.has_value()) << track->Title;
            // Finding no track is errNoActiveSession, the same as when no matching process runs.
            EXPECT_TRUE(track.error().Is(nowplaying::errNoActiveSession)) << track.error().Text();
        }
    }
}

// Whatever goes wrong with the library, the title still names the track.
TEST_F(MixxxTest, LibraryFailuresFallBackToTheTitle) {
    sys_.AddWindow(kMixxxPid, "Daft Punk - One More Time | Mixxx");
    const Track want = titleTrack("Daft Punk", "One More Time");
    {
        SCOPED_TRACE("no library file");
        auto track = Current();
        ASSERT_TRUE(track.has_value()) << track.error().Text();
        EXPECT_EQ(*track, want);
        // Reading must not create the library file when it is missing.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(libraryPath_)));
    }
    {
        SCOPED_TRACE("not a database");
        // 2048 bytes of 'z' are not an SQLite file, so opening or querying it fails.
        testsupport::WriteFile(libraryPath_, std::string(2048, 'z'));
        auto track = Current();
        ASSERT_TRUE(track.has_value()) << track.error().Text();
        EXPECT_EQ(*track, want);
    }
    {
        SCOPED_TRACE("no local application data folder");
        // Without LocalAppData there is no library path at all; the process and window still give
        // the track.
        sys_.SetEnv("LocalAppData", std::nullopt);
        auto track = Current();
        ASSERT_TRUE(track.has_value()) << track.error().Text();
        EXPECT_EQ(*track, want);
    }
}

TEST_F(MixxxTest, LibraryWithoutTableFallsBackToTheTitle) {
    ZEVRUN_SKIP_WITHOUT_SQLITE();
    {
        SQLiteFile db(libraryPath_);
        // A database without the library table, so the query fails and the title is used.
        ASSERT_TRUE(db.Exec("CREATE TABLE settings (name TEXT, value TEXT);"));
    }
    sys_.AddWindow(kMixxxPid, "Daft Punk - One More Time | Mixxx");
    auto track = Current();
    ASSERT_TRUE(track.has_value()) << track.error().Text();
    EXPECT_EQ(*track, titleTrack("Daft Punk", "One More Time"));
}

TEST_F(MixxxTest, BusyLibraryFallsBackWithinTheBusyWait) {
    ZEVRUN_SKIP_WITHOUT_SQLITE();
    ASSERT_TRUE(MakeLibrary({kDaftPunk}));
    SQLiteFile writer(libraryPath_);
    // The exclusive transaction stays open while writer lives, so the reader's query meets a
    // locked database.
    ASSERT_TRUE(writer.Exec("BEGIN EXCLUSIVE; UPDATE library SET played = 1;"));
    sys_.AddWindow(kMixxxPid, "Daft Punk - One More Time | Mixxx");
    auto start = core::Clock::now();
    auto track = Current();
    // The reader must give up on the lock well within 2 s instead of waiting on it.
    EXPECT_LT(core::Clock::now() - start, 2s);
    ASSERT_TRUE(track.has_value()) << track.error().Text();
    EXPECT_EQ(*track, titleTrack("Daft Punk", "One More Time"));
}

// Windows matches LocalAppData in any case; elsewhere the upper-case
// spelling is honoured too.
TEST_F(MixxxTest, UpperCaseLocalAppDataIsHonoured) {
    ZEVRUN_SKIP_WITHOUT_SQLITE();
    ASSERT_TRUE(MakeLibrary({kDaftPunk}));
    // Only the upper-case spelling is set here.
    sys_.SetEnv("LocalAppData", std::nullopt);
    sys_.SetEnv("LOCALAPPDATA", dir_.Path());
    sys_.AddWindow(kMixxxPid, "Daft Punk - One More Time | Mixxx");
    auto track = Current();
    ASSERT_TRUE(track.has_value()) << track.error().Text();
    EXPECT_EQ(track->Album, "Discovery");
}

// Each TopWindow here is window id, owning pid, visibility and title.
TEST_F(MixxxTest, WindowChoice) {
    struct Case {
        const char* name;
        std::vector<platform::TopWindow> windows;
        std::optional<std::string> wantTitle;  // the track's title
    };
    const std::vector<Case> cases = {
        {"an invisible window does not count",
         {{1, kMixxxPid, false, "Hidden - Track | Mixxx"}, {2, kMixxxPid, true, "Shown - Track | Mixxx"}},
         "Track"},
        {"only invisible windows", {{1, kMixxxPid, false, "Hidden - Track | Mixxx"}}, std::nullopt},
        {"another process's window does not count",
         {{1, 777, true, "Other - Song | Mixxx"}, {2, kMixxxPid, true, "Mine - Tune | Mixxx"}},
         "Tune"},
        {"Mixxx windows without the suffix are passed over",
         {{1, kMixxxPid, true, "Preferences"}, {2, kMixxxPid, true, ""}, {3, kMixxxPid, true, "A - B | Mixxx"}},
         "B"},
        {"the first window that names a track wins",
         {{1, kMixxxPid, true, "First - One | Mixxx"}, {2, kMixxxPid, true, "Second - Two | Mixxx"}},
         "One"},
        {"no windows at all", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sys_.SetWindows(c.windows);
        auto track = Current();
        if (c.wantTitle) {
            ASSERT_TRUE(track.has_value()) << track.error().Text();
            EXPECT_EQ(track->Title, *c.wantTitle);
        } else {
            ASSERT_FALSE(track.has_value());
            EXPECT_TRUE(track.error().Is(nowplaying::errNoActiveSession));
        }
    }
}

TEST_F(MixxxTest, NoMixxxProcessListsNoWindows) {
    // mixxx2.exe is not a matching name, so no process qualifies and the window list is never
    // asked for.
    sys_.SetProcesses({{1, "systemd"}, {2, "mixxx2.exe"}});
    sys_.AddWindow(2, "Daft Punk - One More Time | Mixxx");
    auto track = Current();
    ASSERT_FALSE(track.has_value());
    EXPECT_TRUE(track.error().Is(nowplaying::errNoActiveSession));
    EXPECT_EQ(sys_.WindowCalls(), 0);
}

// Windows are listed once for the set of all matching pids, here 4242 and 5151; "Mixxx" matches
// without .exe and in any case, and systemd is left out.
TEST_F(MixxxTest, WindowsAreAskedForMixxxProcessesOnly) {
    sys_.AddProcess(5151, "Mixxx");
    sys_.AddWindow(kMixxxPid, "A - B | Mixxx");
    nowplaying::Look look(sys_);
    EXPECT_EQ(nowplaying::mixxxMainWindowTitle(look), "A - B | Mixxx");
    auto queries = sys_.WindowQueries();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0], (std::unordered_set<std::uint32_t>{kMixxxPid, 5151}));
}

// Names match after trimming and ignoring case, with or without a trailing .exe; any other text
// around the name fails.
TEST(MixxxNamesTest, ProcessNames) {
    struct Case {
        const char* exe;
        bool want;
    };
    const std::vector<Case> cases = {
        {"Mixxx.exe", true}, {" mixxx ", true},     {"mixxx", true},     {"MIXXX.EXE", true},
        {"mixxx2.exe", false}, {"mixxx.exe.bak", false}, {"mixx", false}, {".exe", false},
        {"", false},         {"mixxx-bin", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe);
        EXPECT_EQ(nowplaying::isMixxxProcessName(c.exe), c.want);
    }
}

// parseMixxxWindowTitle drops one trailing " | Mixxx" (case counts) and trims, and an empty rest
// gives nullopt. splitMixxxDisplay splits at the first " - " and needs both sides non-empty after
// trimming. Example: "A  -  B" splits at index 2 into "A " and " B", trimmed to A and B.
TEST(MixxxNamesTest, TitlesAndDisplayTexts) {
    struct Case {
        const char* title;
        std::optional<std::string> display;
        std::optional<nowplaying::MixxxDisplay> split;
    };
    const std::vector<Case> cases = {
        {"Daft Punk - One More Time | Mixxx", "Daft Punk - One More Time", {{"Daft Punk", "One More Time"}}},
        {"Mixxx", std::nullopt, std::nullopt},
        {" | Mixxx", std::nullopt, std::nullopt},
        {"| Mixxx", std::nullopt, std::nullopt},
        {"x | Mixxx", "x", std::nullopt},
        {"Daft Punk - One More Time | mixxx", std::nullopt, std::nullopt},
        {"Artist - Song - Remix | Mixxx", "Artist - Song - Remix", {{"Artist", "Song - Remix"}}},
        {" - Title | Mixxx", "- Title", std::nullopt},
        {"Artist -  | Mixxx", "Artist -", std::nullopt},
        {"Artist-Title | Mixxx", "Artist-Title", std::nullopt},
        {"Björk - Jóga | Mixxx", "Björk - Jóga", {{"Björk", "Jóga"}}},
        {"A  -  B | Mixxx", "A  -  B", {{"A", "B"}}},
        {"Daft Punk - One More Time | Mixxx | Mixxx", "Daft Punk - One More Time | Mixxx",
         {{"Daft Punk", "One More Time | Mixxx"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        auto display = nowplaying::parseMixxxWindowTitle(c.title);
        EXPECT_EQ(display, c.display);
        if (display) EXPECT_EQ(nowplaying::splitMixxxDisplay(*display), c.split);
    }
}

TEST(MixxxSQLiteUnavailableTest, TitleStillNamesTheTrack) {
    // Runs only where the SQLite library cannot be loaded, showing that the title path needs no
    // SQLite.
    if (platform::sqlite::Library()) GTEST_SKIP() << "the SQLite library is available here";
    TempDir dir;
    FakeSystem sys;
    sys.AddProcess(kMixxxPid, "mixxx.exe");
    sys.AddWindow(kMixxxPid, "Daft Punk - One More Time | Mixxx");
    sys.SetEnv("LocalAppData", dir.Path());
    nowplaying::Look look(sys);
    auto track = nowplaying::currentMixxx(core::Context(), look);
    ASSERT_TRUE(track.has_value()) << track.error().Text();
    EXPECT_EQ(*track, titleTrack("Daft Punk", "One More Time"));
}

}  // namespace
