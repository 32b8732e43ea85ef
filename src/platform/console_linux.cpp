/*
 * Linux side of the console functions: arguments pass through unchanged, there is no console to
 * attach, and output goes straight to file descriptors.
 */
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

namespace platform {

std::vector<std::string> CommandLineArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void AttachParentConsole() {}

namespace {

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        // A write interrupted by a signal is retried; any other error drops the rest of the text.
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void WriteOut(std::string_view text) { writeAll(STDOUT_FILENO, text); }
void WriteErr(std::string_view text) { writeAll(STDERR_FILENO, text); }

}  // namespace platform
