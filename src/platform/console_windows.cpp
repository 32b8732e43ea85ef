/*
 * Windows side of the console functions: arguments are rebuilt in UTF-8 from the wide command
 * line, console output is written as wide text, and redirected output as the raw UTF-8 bytes.
 */
#include "platform/console.h"
#include "platform/wide_windows.h"

#include <shellapi.h>

namespace platform {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // When the wide command line cannot be split, the narrow argv is used as it is.
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) args.push_back(win::Narrow(wide[i]));
    LocalFree(wide);
    return args;
}

namespace {

// A handle counts only when it is set, valid and of a known file type.
bool usable(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN; }

void writeTo(DWORD which, std::string_view text) {
    HANDLE h = GetStdHandle(which);
    if (!usable(h)) return;
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console handle; files and pipes fall through to WriteFile
    // with the UTF-8 bytes.
    if (GetConsoleMode(h, &mode)) {
        std::wstring wide = win::Widen(text);
        DWORD done = 0;
        WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &done, nullptr);
        return;
    }
    while (!text.empty()) {
        DWORD done = 0;
        // A failed or zero-byte write ends the loop and drops the rest, so it cannot spin.
        if (!WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) || done == 0) return;
        text.remove_prefix(done);
    }
}

}  // namespace

void AttachParentConsole() {
    // Both streams already work, whether on a console or redirected.
    if (usable(GetStdHandle(STD_OUTPUT_HANDLE)) && usable(GetStdHandle(STD_ERROR_HANDLE))) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return;
    // Keep a redirected stream as it is; only the missing ones go to the console.
    if (!usable(GetStdHandle(STD_OUTPUT_HANDLE))) SetStdHandle(STD_OUTPUT_HANDLE, out);
    if (!usable(GetStdHandle(STD_ERROR_HANDLE))) SetStdHandle(STD_ERROR_HANDLE, out);
}

void WriteOut(std::string_view text) { writeTo(STD_OUTPUT_HANDLE, text); }
void WriteErr(std::string_view text) { writeTo(STD_ERROR_HANDLE, text); }

}  // namespace platform
