#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/sqlite3_api.h"

namespace testsupport {

// A database file that a test writes, through the same SQLite library the
// reader uses (the system's on Linux, winsqlite3.dll on Windows), so a fixture
// is a real file of the application's table layout.
class SQLiteFile {
public:
    // Opens (and creates) the file for writing. Check Ok() before use: where
    // SQLite is unavailable nothing is opened.
    explicit SQLiteFile(const std::string& path) {
        auto library = platform::sqlite::Library();
        if (!library) {
            error_ = library.error().Text();
            return;
        }
        api_ = *library;
        int rc = api_->open_v2(path.c_str(), &db_, platform::sqlite::kOpenReadWrite | platform::sqlite::kOpenCreate,
                               nullptr);
        if (rc != platform::sqlite::kOK) error_ = "open " + path + ": SQLite error " + std::to_string(rc);
    }
    SQLiteFile(const SQLiteFile&) = delete;
    SQLiteFile& operator=(const SQLiteFile&) = delete;
    ~SQLiteFile() { Close(); }

    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }

    // Runs every statement of `sql` in order. A transaction begun here stays
    // open until Exec("COMMIT") or Close, which is how a test holds a lock.
    ::testing::AssertionResult Exec(std::string_view sql) {
        if (!Ok()) return ::testing::AssertionFailure() << error_;
        std::string text(sql);
        const char* next = text.c_str();
        while (*next != '\0') {
            sqlite3_stmt* stmt = nullptr;
            const char* tail = nullptr;
            int rc = api_->prepare_v2(db_, next, -1, &stmt, &tail);
            if (rc != platform::sqlite::kOK) {
                return ::testing::AssertionFailure() << "prepare failed with code " << rc << " at: " << next;
            }
            if (stmt == nullptr) break;  // only white space or comments left
            do {
                rc = api_->step(stmt);
            } while (rc == platform::sqlite::kRow);
            api_->finalize(stmt);
            if (rc != platform::sqlite::kDone) {
                return ::testing::AssertionFailure() << "step failed with code " << rc << " at: " << next;
            }
            next = tail;
        }
        return ::testing::AssertionSuccess();
    }

    void Close() {
        if (db_ != nullptr) api_->close_v2(db_);
        db_ = nullptr;
    }

private:
    const platform::sqlite::Api* api_ = nullptr;
    sqlite3* db_ = nullptr;
    std::string error_;
};

// Skips the test where the SQLite library cannot be loaded (Wine has no
// winsqlite3.dll).
#define ZEVRUN_SKIP_WITHOUT_SQLITE()                                                          \
    do {                                                                                      \
        if (auto zevrunLibrary = platform::sqlite::Library(); !zevrunLibrary) {               \
            GTEST_SKIP() << "needs the SQLite library: " << zevrunLibrary.error().Text();     \
        }                                                                                     \
    } while (false)

}  // namespace testsupport
