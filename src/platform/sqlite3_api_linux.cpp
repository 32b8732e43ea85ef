/*
 * Provides the SQLite function table on Linux from the library linked at build time, so Library()
 * never fails here, and checks at compile time that the header's copied codes and flags match
 * sqlite3.h.
 */
#include <sqlite3.h>

#include "platform/sqlite3_api.h"

namespace platform::sqlite {

namespace {

// Linked at build time, so the table is complete from the start.
const Api kSystemLibrary = {
    .open_v2 = &sqlite3_open_v2,
    .close_v2 = &sqlite3_close_v2,
    .busy_timeout = &sqlite3_busy_timeout,
    .prepare_v2 = &sqlite3_prepare_v2,
    .bind_text = &sqlite3_bind_text,
    .step = &sqlite3_step,
    .finalize = &sqlite3_finalize,
    .column_text = &sqlite3_column_text,
    .column_bytes = &sqlite3_column_bytes,
};

// A mismatch stops the build instead of letting callers compare results against wrong values.
static_assert(SQLITE_OK == kOK && SQLITE_ERROR == kError && SQLITE_BUSY == kBusy && SQLITE_LOCKED == kLocked);
static_assert(SQLITE_ROW == kRow && SQLITE_DONE == kDone);
static_assert(SQLITE_OPEN_READONLY == kOpenReadOnly && SQLITE_OPEN_READWRITE == kOpenReadWrite &&
              SQLITE_OPEN_CREATE == kOpenCreate);

}  // namespace

core::Result<const Api*> Library() { return &kSystemLibrary; }

}  // namespace platform::sqlite
