#pragma once

#include <cstdint>

#include "core/error.h"

// The handle types of the SQLite C library, declared the way sqlite3.h
// declares them, so that this header works where no sqlite3.h exists (the
// Windows build reaches the system's winsqlite3.dll at run time).
struct sqlite3;
struct sqlite3_stmt;

// The part of the SQLite C library that the program uses, as one table of
// functions: on Linux the linked system library, on Windows "winsqlite3.dll"
// from System32, loaded and bound on first use.
namespace platform::sqlite {

// The library's own values for what the program passes and checks.
inline constexpr int kOK = 0;
inline constexpr int kError = 1;
inline constexpr int kBusy = 5;
inline constexpr int kLocked = 6;
inline constexpr int kRow = 100;
inline constexpr int kDone = 101;
inline constexpr int kOpenReadOnly = 0x00000001;
inline constexpr int kOpenReadWrite = 0x00000002;
inline constexpr int kOpenCreate = 0x00000004;

using Destructor = void (*)(void*);
// SQLITE_TRANSIENT: the library copies a bound value before the call returns.
inline const Destructor kTransient = reinterpret_cast<Destructor>(static_cast<std::intptr_t>(-1));

// The functions with the library's own signatures (on 64-bit Windows there is
// one calling convention, so winsqlite3's exports fit these types).
struct Api {
    int (*open_v2)(const char* filename, sqlite3** db, int flags, const char* vfs);
    int (*close_v2)(sqlite3* db);
    int (*busy_timeout)(sqlite3* db, int ms);
    int (*prepare_v2)(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** stmt, const char** tail);
    int (*bind_text)(sqlite3_stmt* stmt, int index, const char* text, int bytes, Destructor destructor);
    int (*step)(sqlite3_stmt* stmt);
    int (*finalize)(sqlite3_stmt* stmt);
    const unsigned char* (*column_text)(sqlite3_stmt* stmt, int column);
    int (*column_bytes)(sqlite3_stmt* stmt, int column);
};

// The library, ready to call; loaded once for the life of the process (safe to
// call from any thread). Fails with "SQLite is unavailable: ..." when the
// library or one of its functions is missing.
core::Result<const Api*> Library();

}  // namespace platform::sqlite
