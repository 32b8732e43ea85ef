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

}  // namespace platform::win
