#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "core/error.h"

// UTF-8 <-> UTF-16 at the Windows edge, and Win32 error texts.
namespace platform::win {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's description of a Win32 error code or HRESULT, lower-cased
// first letter and no final full stop, e.g. "access is denied".
std::string ErrorText(DWORD code);
core::Error LastError(std::string_view step);

// Loads a DLL from System32 only, never a copy planted beside the program or
// in the current folder. Callers keep it loaded for the life of the process
// when they keep pointers into it. The error reads "load <dll>: <reason>".
core::Result<HMODULE> LoadSystemLibrary(std::wstring_view dll);

// Points `slot` at the exported function `name`; false when there is none.
template <class Fn>
bool BindFunction(HMODULE module, const char* name, Fn& slot) {
    FARPROC address = GetProcAddress(module, name);
    if (address == nullptr) return false;
    slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(address));
    return true;
}

}  // namespace platform::win
