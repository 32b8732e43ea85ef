#include "platform/sqlite3_api_windows.h"

#include <windows.h>

#include <string>

#include "platform/wide_windows.h"

namespace platform::sqlite {

namespace detail {

core::Result<Api> BindSystemLibrary(std::wstring_view dll) {
    const std::string dllName = win::Narrow(dll);
    auto loaded = win::LoadSystemLibrary(dll);
    if (!loaded) return core::FailWrap("SQLite is unavailable", loaded.error());
    HMODULE module = *loaded;

    Api api{};
    const char* missing = nullptr;
    if (!win::BindFunction(module, "sqlite3_open_v2", api.open_v2)) missing = "sqlite3_open_v2";
    else if (!win::BindFunction(module, "sqlite3_close_v2", api.close_v2)) missing = "sqlite3_close_v2";
    else if (!win::BindFunction(module, "sqlite3_busy_timeout", api.busy_timeout)) missing = "sqlite3_busy_timeout";
    else if (!win::BindFunction(module, "sqlite3_prepare_v2", api.prepare_v2)) missing = "sqlite3_prepare_v2";
    else if (!win::BindFunction(module, "sqlite3_bind_text", api.bind_text)) missing = "sqlite3_bind_text";
    else if (!win::BindFunction(module, "sqlite3_step", api.step)) missing = "sqlite3_step";
    else if (!win::BindFunction(module, "sqlite3_finalize", api.finalize)) missing = "sqlite3_finalize";
    else if (!win::BindFunction(module, "sqlite3_column_text", api.column_text)) missing = "sqlite3_column_text";
    else if (!win::BindFunction(module, "sqlite3_column_bytes", api.column_bytes)) missing = "sqlite3_column_bytes";
    if (missing != nullptr) {
        FreeLibrary(module);
        return core::Fail("SQLite is unavailable: " + dllName + " has no " + missing);
    }
    // The module stays loaded for the life of the process: the table points
    // into it and is shared by every later call.
    return api;
}

}  // namespace detail

core::Result<const Api*> Library() {
    // Bound once, on first use; the outcome (including a failure: the DLL
    // does not appear later) is kept. Static initialisation is thread-safe.
    static const core::Result<Api> bound = detail::BindSystemLibrary(L"winsqlite3.dll");
    if (!bound) return std::unexpected(bound.error());
    return &*bound;
}

}  // namespace platform::sqlite
