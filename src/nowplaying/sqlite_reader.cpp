/*
 * Reads one row from a DJ application's own SQLite file, opened read-only, with each column as
 * trimmed text. Connection and Statement own the raw handles and release them through the loaded
 * Api in their destructors, so every early return in readSQLiteTextRow closes what was opened.
 * readSQLiteTextRow opens, prepares, binds text parameters and steps once. It copies the row
 * column by column through sqliteText. sqliteNumber turns the numeric text of such a column into a
 * double.
 */
#include "nowplaying/sqlite_reader.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <string>

#include "core/unicode.h"
#include "nowplaying/track.h"

namespace nowplaying {

namespace {

namespace sqlite = platform::sqlite;

// The DJ applications write these files while they play: wait only briefly
// for their locks.
constexpr int kBusyWaitMilliseconds = 150;

// Closes its connection on destruction; a null handle is left alone, and copying is deleted so the
// handle is closed once. The Api is held by reference and must outlive it.
class Connection {
public:
    Connection(const sqlite::Api& api, sqlite3* db) : api_(api), db_(db) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() {
        if (db_ != nullptr) api_.close_v2(db_);
    }
    sqlite3* get() const { return db_; }

private:
    const sqlite::Api& api_;
    sqlite3* db_;
};

// Finalises its statement on destruction under the same rules as Connection.
class Statement {
public:
    Statement(const sqlite::Api& api, sqlite3_stmt* stmt) : api_(api), stmt_(stmt) {}
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() {
        if (stmt_ != nullptr) api_.finalize(stmt_);
    }
    sqlite3_stmt* get() const { return stmt_; }

private:
    const sqlite::Api& api_;
    sqlite3_stmt* stmt_;
};

// For example ("read Serato performance history", 1) gives "read Serato performance history:
// SQLite error 1".
core::Error sqliteError(std::string_view step, int code) {
    return core::Error::New(std::string(step) + ": SQLite error " + std::to_string(code));
}

}  // namespace

core::Result<std::vector<std::string>> readSQLiteTextRow(const core::Context& ctx, const std::string& path,
                                                         const std::string& query, std::string_view label,
                                                         int columns, const std::vector<std::string>& params) {
    // Checked before the library is loaded, so an ended context opens no file.
    if (auto err = ctx.Err()) return std::unexpected(*err);
    const std::string openStep = "open " + std::string(label);
    // The library reads the path up to its first NUL: a cut path could name
    // another file.
    if (path.find('\0') != std::string::npos) {
        return core::FailWrap(openStep, core::Error::New("path contains a NUL character"));
    }
    auto library = sqlite::Library();
    if (!library) return core::FailWrap(openStep, library.error());
    const sqlite::Api& api = **library;

    sqlite3* rawDb = nullptr;
    int rc = api.open_v2(path.c_str(), &rawDb, sqlite::kOpenReadOnly, nullptr);
    // A connection comes back even on most failures and must be closed too.
    Connection db(api, rawDb);
    // A failed open counts as nothing found, not as an error, so a source without its database
    // simply yields nothing.
    if (rc != sqlite::kOK || rawDb == nullptr) return std::unexpected(nothingFound("no database at " + path));

    // A locked database is retried for up to 150 ms before step reports busy, which below counts
    // as nothing found.
    api.busy_timeout(db.get(), kBusyWaitMilliseconds);

    const std::string readStep = "read " + std::string(label);
    sqlite3_stmt* rawStmt = nullptr;
    rc = api.prepare_v2(db.get(), query.c_str(), -1, &rawStmt, nullptr);
    // Declared after the connection, so it is finalised first.
    Statement stmt(api, rawStmt);
    if (rc != sqlite::kOK || rawStmt == nullptr) return std::unexpected(sqliteError(readStep, rc));

    for (std::size_t i = 0; i < params.size(); ++i) {
        // bind_text takes an int length, so a longer parameter is refused before the cast could
        // wrap.
        if (params[i].size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(sqliteError(readStep, 18));
        // Parameters are numbered from 1: params[0] binds to ?1.
        rc = api.bind_text(stmt.get(), static_cast<int>(i + 1), params[i].data(), static_cast<int>(params[i].size()),
                           sqlite::kTransient);
        if (rc != sqlite::kOK) return std::unexpected(sqliteError(readStep, rc));
    }

    // Stepped once only, so any rows after the first are never read.
    rc = api.step(stmt.get());
    switch (rc) {
    case sqlite::kRow:
        break;
    case sqlite::kDone:
        return std::unexpected(nothingFound("no matching row in " + std::string(label)));
    case sqlite::kBusy:
    case sqlite::kLocked:
        return std::unexpected(nothingFound(std::string(label) + " is busy"));
    default:
        return std::unexpected(sqliteError(readStep + " row", rc));
    }
    // Checked again after the step, since the busy wait may have taken time.
    if (auto err = ctx.Err()) return std::unexpected(*err);

    std::vector<std::string> row;
    // A negative column count reserves nothing and the loop adds nothing, giving an empty row.
    row.reserve(static_cast<std::size_t>(columns > 0 ? columns : 0));
    for (int c = 0; c < columns; ++c) row.push_back(sqliteText(api, stmt.get(), c));
    return row;
}

std::string sqliteText(const platform::sqlite::Api& api, sqlite3_stmt* stmt, int column) {
    const unsigned char* text = api.column_text(stmt, column);
    // A NULL column comes back as a null pointer and gives "".
    if (text == nullptr) return {};
    // Asked after column_text, so it counts the bytes of the UTF-8 form.
    int bytes = api.column_bytes(stmt, column);
    if (bytes <= 0) return {};
    // Copied before the statement moves on or is finalised.
    std::string_view value(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
    return std::string(core::unicode::TrimSpace(value));
}

double sqliteNumber(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    // from_chars skips no white space and ignores the locale: " 5" fails and gives 0, and "inf"
    // parses but is refused by isfinite.
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) return 0;
    return value;
}

}  // namespace nowplaying
