#pragma once

#include <string_view>

#include "platform/sqlite3_api.h"

namespace platform::sqlite::detail {

// Loads `dll` from System32 (never the program's folder or the current one)
// and binds every function of Api from it. Library() calls it once with
// "winsqlite3.dll"; tests call it with other system DLLs to reach the
// missing-function path.
core::Result<Api> BindSystemLibrary(std::wstring_view dll);

}  // namespace platform::sqlite::detail
