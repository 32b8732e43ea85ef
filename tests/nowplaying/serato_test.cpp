/*
 * Tests the Serato performance-history source against a real SQLite file, rebuilt for each case
 * from the fixture. A fake system supplies the process list and %LocalAppData%. Each case rewrites
 * master.sqlite under LocalAppData\Serato\Library and reads it through a Look over that fake
 * system. The checks cover which entry is chosen, how texts are trimmed, when nothing is found
 * (errNoActiveSession) and which failures surface as real errors. The process-name matcher is
 * tested on its own.
 */
#include "nowplaying/serato.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "nowplaying/fake_system.h"
#include "nowplaying/serato_fixture.h"
#include "nowplaying/sources.h"
#include "nowplaying/sqlite_fixture.h"
#include "platform/env.h"
#include "support/temp_dir.h"

namespace {

using namespace seratofixture;

using nowplaying::Track;
using testsupport::FakeSystem;
using testsupport::SQLiteFile;
using testsupport::TempDir;

class SeratoTest : public ::testing::Test {
protected:
    // Every test starts from a running Serato DJ Pro process and a LocalAppData pointing at the
    // temp dir. The Library folder is created here, so only the database file itself can be
    // missing.
    void SetUp() override {
        sys_.AddProcess(10, "explorer.exe");
        sys_.AddProcess(20, "Serato DJ Pro.exe");
        sys_.SetEnv("LocalAppData", dir_.Path());
        std::string folder = platform::JoinPath(dir_.Join("Serato"), "Library");
        std::filesystem::create_directories(std::filesystem::u8path(folder));
        dbPath_ = platform::JoinPath(folder, "master.sqlite");
    }

    ::testing::AssertionResult MakeHistory(const std::vector<Entry>& entries) {
        // The old file is deleted first so each case starts from an empty database; otherwise the
        // schema's CREATE TABLE would fail on the second case.
        std::filesystem::remove(std::filesystem::u8path(dbPath_));
        SQLiteFile db(dbPath_);
        if (!db.Ok()) return ::testing::AssertionFailure() << db.Error();
        std::string sql(kHistorySchema);
        for (const auto& e : entries) sql += e.Insert();
        return db.Exec(sql);
    }

    // A fresh Look per call, so each read sees the fake system as the test has set it at that
    // moment.
    core::Result<Track> Current() {
        nowplaying::Look look(sys_);
        return nowplaying::currentSeratoHistory(core::Context(), look);
    }

    TempDir dir_;
    FakeSystem sys_;
    std::string dbPath_;
};

TEST_F(SeratoTest, OpenHistoryEntry) {
    ZEVRUN_SKIP_WITHOUT_SQLITE();
    auto track = [](std::string title, std::string artist, double bpm, std::string source) {
        return Track{std::move(title), std::move(artist), "Album", "Techno", bpm, "Am", std::move(source),
                     "Serato performance history"};
    };
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::optional<Track> want;
    };
    // An end of -1 marks an entry as still open. Among open, played entries the later start wins,
    // and the larger id breaks a tie. The expected source falls back to Serato DJ when the app
    // name is empty, blank or NULL.
    const std::vector<Case> cases = {
        {"the open entry", {{1, "Strobe", "deadmau5", 100}}, track("Strobe", "deadmau5", 124, "Serato DJ Pro")},
        {"the newest entry has ended and no other is open",
         {{1, "Old", "A", 100, 150}, {2, "Newer", "B", 200, 260}},
         std::nullopt},
        {"an ended newer entry leaves the open one",
         {{1, "Open", "A", 100}, {2, "Ended", "B", 200, 260}},
         track("Open", "A", 124, "Serato DJ Pro")},
        {"an unplayed entry does not count", {{1, "Cued", "A", 100, -1, 0}}, std::nullopt},
        {"the later start wins",
         {{5, "Earlier", "A", 100}, {3, "Later", "B", 300}},
         track("Later", "B", 124, "Serato DJ Pro")},
        {"equal starts: the larger id wins",
         {{3, "Smaller id", "A", 300}, {4, "Larger id", "B", 300}},
         track("Larger id", "B", 124, "Serato DJ Pro")},
        {"no tempo reads 0", {{1, "T", "A", 100, -1, 1, std::nullopt}}, track("T", "A", 0, "Serato DJ Pro")},
        {"a whole tempo", {{1, "T", "A", 100, -1, 1, 128}}, track("T", "A", 128, "Serato DJ Pro")},
        {"an empty application name", {{1, "T", "A", 100, -1, 1, 124, ""}}, track("T", "A", 124, "Serato DJ")},
        {"an application name of spaces", {{1, "T", "A", 100, -1, 1, 124, "   "}}, track("T", "A", 124, "Serato DJ")},
        {"no application name", {{1, "T", "A", 100, -1, 1, 124, std::nullopt}}, track("T", "A", 124, "Serato DJ")},
        {"the application name is trimmed",
         {{1, "T", "A", 100, -1, 1, 124, "  Serato DJ Lite "}},
         track("T", "A", 124, "Serato DJ Lite")},
        {"a blank name is passed over by the query",
         {{1, "Real", "A", 100}, {2, "   ", "B", 200}},
         track("Real", "A", 124, "Serato DJ Pro")},
        {"a NULL artist is passed over by the query", {{1, "T", std::nullopt, 100}}, std::nullopt},
        {"a name of a tab passes the query but is empty once trimmed",
         {{1, "Real", "A", 100}, {2, "\t", "B", 200}},
         std::nullopt},
        {"an artist of a line break", {{1, "T", "\n", 100}}, std::nullopt},
        {"no entries", {}, std::nullopt},
    };
    // An ASSERT inside the loop stops the whole test at the first failing case, and SCOPED_TRACE
    // names that case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(MakeHistory(c.entries));
        auto got = Current();
        if (c.want) {
            ASSERT_TRUE(got.has_value()) << got.error().Text();
            EXPECT_EQ(*got, *c.want);
        } else {
            ASSERT_FALSE(got.has_value()) << got->Title;
            EXPECT_TRUE(got.error().Is(nowplaying::errNoActiveSession)) << got.error().Text();
        }
    }
}

TEST_F(SeratoTest, HistoryIsReadOnlyWhileSeratoRuns) {
    ZEVRUN_SKIP_WITHOUT_SQLITE();
    ASSERT_TRUE(MakeHistory({{1, "Strobe", "deadmau5", 100}}));
    // The process list now holds no name that isSeratoProcessName accepts (SeratoDJ.exe is
    // rejected in ProcessNames), so the source reports nothing found even though the history names
    // a playing track.
    sys_.SetProcesses({{10, "explorer.exe"}, {30, "SeratoDJ.exe"}});
    auto got = Current();
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Is(nowplaying::errNoActiveSession));

    // Not even opened: a file that is no database would otherwise be an error.
    testsupport::WriteFile(dbPath_, std::string(4096, 'q'));
    got = Current();
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Is(nowplaying::errNoActiveSession)) << got.error().Text();
}

TEST_F(SeratoTest, LibraryErrors) {
    {
        SCOPED_TRACE("no database file");
        auto got = Current();
        ASSERT_FALSE(got.has_value());
        // Whether a missing file reads as nothing found depends on the library loading; without it
        // the source fails with an open error instead.
        if (platform::sqlite::Library()) {
            EXPECT_TRUE(got.error().Is(nowplaying::errNoActiveSession)) << got.error().Text();
        } else {
            // Unable to look, which is not the same as finding nothing.
            EXPECT_EQ(got.error().Text().rfind("open Serato performance history: SQLite is unavailable: ", 0), 0u)
                << got.error().Text();
        }
    }
    {
        SCOPED_TRACE("LocalAppData not set");
        // An unset and an empty LocalAppData give the same locate error, and that error is not
        // errNoActiveSession.
        sys_.SetEnv("LocalAppData", std::nullopt);
        auto got = Current();
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().Text(), "locate Serato library: %LocalAppData% is not defined");
        EXPECT_FALSE(got.error().Is(nowplaying::errNoActiveSession));
        sys_.SetEnv("LocalAppData", "");
        got = Current();
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().Text(), "locate Serato library: %LocalAppData% is not defined");
    }
}

TEST_F(SeratoTest, EndedContextStopsTheSource) {
    // The context is cancelled before the call. This test has no SQLite skip, so errCanceled must
    // be reported even where the library cannot load.
    auto [ctx, cancel] = core::Context::WithCancel(core::Context());
    cancel();
    nowplaying::Look look(sys_);
    auto got = nowplaying::currentSeratoHistory(ctx, look);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Is(core::errCanceled)) << got.error().Text();
}

// A valid database without history_entry fails while preparing with SQLite code 1, which is
// reported as a read error rather than as nothing found.
TEST_F(SeratoTest, DatabaseWithoutHistoryTableIsAnSQLiteError) {
    ZEVRUN_SKIP_WITHOUT_SQLITE();
    {
        SQLiteFile db(dbPath_);
        ASSERT_TRUE(db.Exec("CREATE TABLE crate (id INTEGER PRIMARY KEY);"));
    }
    auto got = Current();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "read Serato performance history: SQLite error 1");
}

// As the cases show, the match ignores case, surrounding spaces and a trailing .exe, and accepts
// only Serato DJ, Serato DJ Pro and Serato DJ Lite.
TEST(SeratoNamesTest, ProcessNames) {
    struct Case {
        const char* exe;
        bool want;
    };
    const std::vector<Case> cases = {
        {"Serato DJ Pro.exe", true},   {"serato dj lite.EXE", true}, {" Serato DJ ", true},
        {"Serato DJ.exe", true},       {"SERATO DJ PRO", true},      {"Serato DJ Pro .exe", true},
        {"Serato DJ Pro 3.exe", false}, {"SeratoDJ.exe", false},      {"Serato DJ Intro.exe", false},
        {"Serato Studio.exe", false},  {"", false},                  {".exe", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe);
        EXPECT_EQ(nowplaying::isSeratoProcessName(c.exe), c.want);
    }
}

}  // namespace
