#include "platform/sqlite3_api_windows.h"

#include <windows.h>

#include <string>

#include "platform/wide_windows.h"

namespace platform::sqlite {

namespace detail {

namespace {

template <class Fn>
bool bind(HMODULE module, const char* name, Fn& slot) {
    FARPROC address = GetProcAddress(module, name);
    if (address == nullptr) return false;
    slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(address));
    return true;
}

}  // namespace

core::Result<Api> BindSystemLibrary(std::wstring_view dll) {
    const std::string dllName = win::Narrow(dll);
    // System32 only: a winsqlite3.dll planted beside the program or in the
    // current folder must never be loaded.
    HMODULE module = LoadLibraryExW(std::wstring(dll).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return core::FailWrap("SQLite is unavailable", win::LastError("load " + dllName));

    Api api{};
    const char* missing = nullptr;
    if (!bind(module, "sqlite3_open_v2", api.open_v2)) missing = "sqlite3_open_v2";
    else if (!bind(module, "sqlite3_close_v2", api.close_v2)) missing = "sqlite3_close_v2";
    else if (!bind(module, "sqlite3_busy_timeout", api.busy_timeout)) missing = "sqlite3_busy_timeout";
    else if (!bind(module, "sqlite3_prepare_v2", api.prepare_v2)) missing = "sqlite3_prepare_v2";
    else if (!bind(module, "sqlite3_bind_text", api.bind_text)) missing = "sqlite3_bind_text";
    else if (!bind(module, "sqlite3_step", api.step)) missing = "sqlite3_step";
    else if (!bind(module, "sqlite3_finalize", api.finalize)) missing = "sqlite3_finalize";
    else if (!bind(module, "sqlite3_column_text", api.column_text)) missing = "sqlite3_column_text";
    else if (!bind(module, "sqlite3_column_bytes", api.column_bytes)) missing = "sqlite3_column_bytes";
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
