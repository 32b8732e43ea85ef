/*
 * Tests readSQLiteTextRow, which opens a database file, runs one query with bound text parameters
 * and returns the first row's columns as trimmed text. It also tests sqliteNumber, which parses
 * such a text. The fixture writes a three-row entry table holding quotes, padding, NULLs and
 * control characters. The cases separate three outcomes: a row found; nothing found
 * (errNoActiveSession), which covers no row, no file and a busy step; and errors that carry the
 * label and SQLite's result code. Those errors read "open <label>" for failures before the library
 * is used, "read <label>" for failures up to binding, and "read <label> row" for a failing step.
 */
#include "nowplaying/sqlite_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/context.h"
#include "nowplaying/sqlite_fixture.h"
#include "nowplaying/track.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nowplaying::readSQLiteTextRow;
using testsupport::SQLiteFile;
using testsupport::TempDir;

// The label each error text is built from, as in "read Test history: SQLite error 1".
constexpr const char* kLabel = "Test history";

class SQLiteReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also skips the test body, so none of the fixture tests run without the
        // library.
        ZEVRUN_SKIP_WITHOUT_SQLITE();
        path_ = dir_.Join("app.sqlite");
        SQLiteFile db(path_);
        ASSERT_TRUE(db.Ok()) << db.Error();
        // Row 1 has a padded artist and a note of spaces. Row 2 has doubled quotes and NULLs. Row
        // 3 has a name shaped like an injection and a note of tab, text and line feed.
        ASSERT_TRUE(db.Exec(R"sql(
            CREATE TABLE entry (id INTEGER PRIMARY KEY, name TEXT, artist TEXT, album TEXT, bpm REAL, note TEXT);
            INSERT INTO entry VALUES (1, 'One More Time', '  Daft Punk  ', NULL, 122.9, '   ');
            INSERT INTO entry VALUES (2, 'Sweet Child O'' Mine', 'Guns N'' Roses', 'Appetite', NULL, NULL);
            INSERT INTO entry VALUES (3, 'x'' OR ''1''=''1', 'Quote', '', 128, char(9) || 'tab' || char(10));
        )sql"));
    }

    TempDir dir_;
    std::string path_;
};

TEST_F(SQLiteReaderTest, ReadsTrimmedTextsOfTheFirstRow) {
    struct Case {
        const char* name;
        std::string query;
        std::vector<std::string> params;
        int columns;
        std::vector<std::string> want;
    };
    // NULLs read as empty, and a REAL is given in SQLite's own text form, so 128 reads "128.0" and
    // NULL through COALESCE reads "0". Only the first row and exactly the asked number of columns
    // come back.
    const std::vector<Case> cases = {
        {"NULL and spaces read as empty, padding is trimmed",
         "SELECT name, artist, album, note FROM entry WHERE id = 1",
         {},
         4,
         {"One More Time", "Daft Punk", "", ""}},
        {"numbers in SQLite's text form",
         "SELECT CAST(COALESCE(a.bpm, 0) AS TEXT), CAST(COALESCE(b.bpm, 0) AS TEXT), CAST(COALESCE(c.bpm, 0) AS TEXT)"
         " FROM entry a, entry b, entry c WHERE a.id = 1 AND b.id = 2 AND c.id = 3",
         {},
         3,
         {"122.9", "0", "128.0"}},
        {"only the first row", "SELECT name FROM entry ORDER BY id", {}, 1, {"One More Time"}},
        {"exactly the asked number of columns, trailing NULLs included",
         "SELECT name, album, note, NULL, NULL, NULL FROM entry WHERE id = 2",
         {},
         6,
         {"Sweet Child O' Mine", "Appetite", "", "", "", ""}},
        {"fewer columns than the row has", "SELECT name, artist, album FROM entry WHERE id = 2", {}, 1, {"Sweet Child O' Mine"}},
        {"white space other than spaces is trimmed too", "SELECT note FROM entry WHERE id = 3", {}, 1, {"tab"}},
        {"a bound text with quotes matches its row literally",
         "SELECT name FROM entry WHERE artist = ?1",
         {"Guns N' Roses"},
         1,
         {"Sweet Child O' Mine"}},
        {"parameters bind in order",
         "SELECT id FROM entry WHERE name = ?1 AND artist = ?2",
         {"One More Time", "  Daft Punk  "},
         1,
         {"1"}},
        {"a bound text is data, not SQL", "SELECT artist FROM entry WHERE name = ?1", {"x' OR '1'='1"}, 1, {"Quote"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The params argument is bound to ?1, ?2 and so on, in order, as text.
        auto row = readSQLiteTextRow(core::Context(), path_, c.query, kLabel, c.columns, c.params);
        ASSERT_TRUE(row.has_value()) << row.error().Text();
        EXPECT_EQ(*row, c.want);
    }
}

TEST_F(SQLiteReaderTest, FindingNothingIsNoActiveSession) {
    struct Case {
        const char* name;
        std::string query;
        std::vector<std::string> params;
    };
    const std::vector<Case> cases = {
        {"no row", "SELECT name FROM entry WHERE id = 99", {}},
        {"an injection attempt matches nothing", "SELECT name FROM entry WHERE artist = ?1", {"' OR '1'='1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto row = readSQLiteTextRow(core::Context(), path_, c.query, kLabel, 1, c.params);
        ASSERT_FALSE(row.has_value());
        EXPECT_TRUE(row.error().Is(nowplaying::errNoActiveSession)) << row.error().Text();
    }
}

TEST_F(SQLiteReaderTest, MissingFileIsNothingFoundAndIsNeverCreated) {
    std::string missing = dir_.Join("absent.sqlite");
    // The missing file must not be created by the open; the last check proves it.
    auto row = readSQLiteTextRow(core::Context(), missing, "SELECT 1", kLabel, 1);
    ASSERT_FALSE(row.has_value());
    EXPECT_TRUE(row.error().Is(nowplaying::errNoActiveSession)) << row.error().Text();
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(SQLiteReaderTest, SQLiteErrorsCarryLabelAndCode) {
    std::string garbage = dir_.Join("garbage.sqlite");
    testsupport::WriteFile(garbage, std::string(4096, 'x'));
    struct Case {
        const char* name;
        std::string path;
        std::string query;
        std::vector<std::string> params;
        std::string want;
    };
    // Code 0 means prepare returned OK but produced no statement, which the reader still treats as
    // an error. 26 is SQLITE_NOTADB, 25 is SQLITE_RANGE from binding a second parameter the query
    // lacks, and abs of the smallest 64-bit integer overflows during the step.
    const std::vector<Case> cases = {
        {"missing table", path_, "SELECT name FROM no_such_table", {}, "read Test history: SQLite error 1"},
        {"missing column", path_, "SELECT no_such_column FROM entry", {}, "read Test history: SQLite error 1"},
        {"a statement that prepares to nothing", path_, "-- nothing", {}, "read Test history: SQLite error 0"},
        {"not a database", garbage, "SELECT name FROM entry", {}, "read Test history: SQLite error 26"},
        {"more parameters than the query has", path_, "SELECT name FROM entry WHERE id = ?1", {"1", "2"},
         "read Test history: SQLite error 25"},
        {"a step that fails", path_, "SELECT abs(-9223372036854775807 - 1)", {}, "read Test history row: SQLite error 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto row = readSQLiteTextRow(core::Context(), c.path, c.query, kLabel, 1, c.params);
        ASSERT_FALSE(row.has_value());
        EXPECT_EQ(row.error().Text(), c.want);
        EXPECT_FALSE(row.error().Is(nowplaying::errNoActiveSession));
    }
}

TEST_F(SQLiteReaderTest, NeverWritesTheDatabase) {
    auto before = testsupport::ReadFile(path_);
    // RETURNING makes the insert yield a row, so only a read-only connection makes this step fail;
    // the file bytes are compared as well.
    auto row = readSQLiteTextRow(core::Context(), path_, "INSERT INTO entry (name) VALUES ('new') RETURNING name",
                                 kLabel, 1);
    ASSERT_FALSE(row.has_value());
    // SQLITE_READONLY, from the step.
    EXPECT_EQ(row.error().Text(), "read Test history row: SQLite error 8");
    EXPECT_EQ(testsupport::ReadFile(path_), before);
}

// These stop before the library is needed, so they hold where SQLite is
// unavailable too.
TEST(SQLiteReaderEarlyTest, NulInPathIsAnOpenError) {
    TempDir dir;
    // An embedded NUL could not reach the C API intact, so the reader rejects the path before the
    // library is needed.
    std::string path = dir.Join("app.sqlite") + std::string(1, '\0') + "tail";
    auto row = readSQLiteTextRow(core::Context(), path, "SELECT 1", kLabel, 1);
    ASSERT_FALSE(row.has_value());
    EXPECT_EQ(row.error().Text(), "open Test history: path contains a NUL character");
    EXPECT_FALSE(row.error().Is(nowplaying::errNoActiveSession));
}

TEST(SQLiteReaderEarlyTest, EndedContextStopsBeforeOpening) {
    auto [cancelled, cancel] = core::Context::WithCancel(core::Context());
    cancel();
    // A zero timeout is already past, so this context reports errDeadlineExceeded.
    auto [expired, release] = core::Context::WithTimeout(core::Context(), 0ms);
    struct Case {
        const char* name;
        core::Context ctx;
        const core::Error& want;
    };
    const std::vector<Case> cases = {
        {"cancelled", cancelled, core::errCanceled},
        {"past its deadline", expired, core::errDeadlineExceeded},
    };
    TempDir dir;
    // Not even an open is tried: a missing file would read as nothing found.
    std::string missing = dir.Join("never-opened.sqlite");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto row = readSQLiteTextRow(c.ctx, missing, "SELECT 1", kLabel, 1);
        ASSERT_FALSE(row.has_value());
        EXPECT_TRUE(row.error().Is(c.want)) << row.error().Text();
    }
}

// Another connection holds the database in a write transaction that locks
// readers out (as a DJ application may while it saves). A reader that meets
// the lock at its step waits the busy time and reports nothing found; one
// that meets it while preparing (reading the schema) reports code 5.
TEST_F(SQLiteReaderTest, LockedDatabaseCostsAtMostTheBusyWait) {
    // The writer's exclusive transaction stays open until the COMMIT below, holding the lock
    // through both reads.
    SQLiteFile writer(path_);
    ASSERT_TRUE(writer.Ok()) << writer.Error();
    ASSERT_TRUE(writer.Exec("BEGIN EXCLUSIVE; INSERT INTO entry (name) VALUES ('pending');"));

    {
        SCOPED_TRACE("busy at the step");
        // A header pragma needs no schema to prepare, so the lock is met by
        // the step.
        auto start = core::Clock::now();
        auto row = readSQLiteTextRow(core::Context(), path_, "PRAGMA user_version", kLabel, 1);
        auto took = core::Clock::now() - start;
        ASSERT_FALSE(row.has_value());
        EXPECT_TRUE(row.error().Is(nowplaying::errNoActiveSession)) << row.error().Text();
        // At least 100 ms shows a busy timeout was set; under 2 s bounds how long a locked
        // database can stall a read.
        EXPECT_GE(took, 100ms) << "the busy wait was not used";
        EXPECT_LT(took, 2s);
    }
    {
        SCOPED_TRACE("busy while preparing");
        auto start = core::Clock::now();
        auto row = readSQLiteTextRow(core::Context(), path_, "SELECT name FROM entry", kLabel, 1);
        auto took = core::Clock::now() - start;
        ASSERT_FALSE(row.has_value());
        // Code 5 is SQLITE_BUSY, an error here and not nothing found, because the lock was met
        // while reading the schema.
        EXPECT_EQ(row.error().Text(), "read Test history: SQLite error 5");
        EXPECT_LT(took, 2s);
    }

    // Once committed, the pending row (the highest id) is visible to a new reader.
    ASSERT_TRUE(writer.Exec("COMMIT"));
    auto row = readSQLiteTextRow(core::Context(), path_, "SELECT name FROM entry ORDER BY id DESC", kLabel, 1);
    ASSERT_TRUE(row.has_value()) << row.error().Text();
    EXPECT_EQ(*row, std::vector<std::string>{"pending"});
}

TEST(SQLiteNumberTest, ParsesSQLiteTextFormOnly) {
    struct Case {
        const char* text;
        double want;
    };
    // Only number text in SQLite's own form parses. Anything else reads as 0, including leading
    // space, trailing letters, Inf and NaN.
    const std::vector<Case> cases = {
        {"122.9", 122.9}, {"128.0", 128}, {"128", 128}, {"0", 0},     {"-3.5", -3.5}, {"1.5e2", 150},
        {"", 0},          {"abc", 0},     {"12abc", 0}, {" 12", 0},   {"Inf", 0},     {"NaN", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(nowplaying::sqliteNumber(c.text), c.want);
    }
}

// Wine has no winsqlite3.dll; a Windows without it must see an error, never a
// crash or a "nothing found".
TEST(SQLiteUnavailableTest, ReaderFailsWithAnError) {
    // Runs only where the library cannot load. In that case the reader's error names the open step
    // and carries the loader's reason.
    auto library = platform::sqlite::Library();
    if (library) GTEST_SKIP() << "the SQLite library is available here";
    EXPECT_EQ(library.error().Text().rfind("SQLite is unavailable: ", 0), 0u) << library.error().Text();
    TempDir dir;
    auto row = readSQLiteTextRow(core::Context(), dir.Join("any.sqlite"), "SELECT 1", kLabel, 1);
    ASSERT_FALSE(row.has_value());
    EXPECT_EQ(row.error().Text().rfind("open Test history: SQLite is unavailable: ", 0), 0u) << row.error().Text();
    EXPECT_FALSE(row.error().Is(nowplaying::errNoActiveSession));
}

}  // namespace
