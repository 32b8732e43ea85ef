#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "platform/sqlite3_api.h"

// The one small reader that the database-backed sources share: open a DJ
// application's own SQLite file read-only, run one query, take its first row.
namespace nowplaying {

// Columns 0 to `columns` - 1 of the first row of `query` on the database at
// `path`, opened read-only, each as trimmed text. `params` are bound in order
// to the query's parameters (?1, ?2, ...) as text, so that no outside text is
// ever part of the SQL. `label` names what is read, for error texts only.
//
// Finding nothing is errNoActiveSession: a missing or unopenable file, no
// row, or a database still busy or locked after a wait of 150 ms. A query that
// does not prepare gives "read <label>: SQLite error <code>", a failing step
// "read <label> row: SQLite error <code>", a missing SQLite library
// "open <label>: SQLite is unavailable: ...". The context is checked before
// the start and once a row is found.
core::Result<std::vector<std::string>> readSQLiteTextRow(const core::Context& ctx, const std::string& path,
                                                         const std::string& query, std::string_view label,
                                                         int columns, const std::vector<std::string>& params = {});

// Column `column` of the row `stmt` is on, as text without leading or trailing
// white space; NULL and empty values give "". Numbers come back in SQLite's
// own text form.
std::string sqliteText(const platform::sqlite::Api& api, sqlite3_stmt* stmt, int column);

// A number in SQLite's text form (what "CAST(x AS TEXT)" gives: "122.9",
// "128.0", "0"), whole text only and in any locale; 0 for anything else,
// including infinities and NaN.
double sqliteNumber(std::string_view text);

}  // namespace nowplaying
