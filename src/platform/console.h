#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The program's arguments in UTF-8 (on Windows taken from the wide command
// line, since argv there is in the ANSI code page).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Makes standard output and error reach the console the program was started
// from. A Windows window program has none of its own; it attaches to its
// parent's unless its output is already redirected to a file or pipe.
void AttachParentConsole();

// UTF-8 text to standard output / standard error, shown correctly in a
// Windows console too.
void WriteOut(std::string_view text);
void WriteErr(std::string_view text);

}  // namespace platform
