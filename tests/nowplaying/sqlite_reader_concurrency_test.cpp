/*
 * Checks that readSQLiteTextRow can run from several threads at once. Eight threads each read the
 * same one-row file 25 times with a bound parameter. All 200 reads must return the trimmed row.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "nowplaying/sqlite_fixture.h"
#include "nowplaying/sqlite_reader.h"
#include "support/temp_dir.h"

namespace {

// Calls share nothing but the library's function table, which the first of
// them may be loading while the others arrive.
TEST(SQLiteReaderConcurrencyTest, ManyReadersAtOnce) {
    ZEVRUN_SKIP_WITHOUT_SQLITE();
    testsupport::TempDir dir;
    const std::string path = dir.Join("shared.sqlite");
    {
        testsupport::SQLiteFile db(path);
        ASSERT_TRUE(db.Exec("CREATE TABLE t (a TEXT, b TEXT); INSERT INTO t VALUES (' left ', 'right');"));
    }
    // Atomic because all eight threads increment the counter.
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < 25; ++n) {
                // ' left ' comes back as 'left' because the reader trims each text; "shared" is
                // only the label used in error texts.
                auto row = nowplaying::readSQLiteTextRow(core::Context(), path, "SELECT a, b FROM t WHERE b = ?1",
                                                         "shared", 2, {"right"});
                if (row && *row == std::vector<std::string>{"left", "right"}) ++good;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 8 * 25);
}

}  // namespace
