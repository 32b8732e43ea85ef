#pragma once

// Runs an outside program to its end: arguments passed as they are (no
// shell), standard output and standard error collected together, and the
// program killed with everything it started when the caller's context ends
// (a process group on Linux, a job object on Windows).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace platform {

struct ProcessRun {
    // Success when the program ran and exited with status 0. Otherwise
    // "start <program>: <reason>", "exit status N", "signal: <name>", or the
    // context's own error when the program was killed because the context
    // ended (so callers can tell a cancellation from a failure).
    core::Status status;
    // Standard output and standard error as they arrived, interleaved.
    std::string output;
};

// Starts `program` (a path; no search) with `args`, the program's environment
// and working folder, and standard input empty. Keeps at most `outputCap`
// bytes of output: the tail, behind a line saying how much was cut, so that
// a program stuck printing cannot exhaust memory. When the program ends,
// anything it left running in its group or job is killed too.
ProcessRun RunProcess(const core::Context& ctx, const std::string& program, const std::vector<std::string>& args,
                      std::size_t outputCap);

// The last `cap` bytes of a stream of output.
class OutputTail {
public:
    explicit OutputTail(std::size_t cap) : cap_(cap) {}
    void Append(std::string_view bytes);
    // The kept bytes, preceded by "[earlier output cut: N bytes]\n" when
    // N bytes had to be dropped.
    std::string Text() const;

private:
    std::size_t cap_;
    std::string kept_;
    std::uint64_t dropped_ = 0;
};

}  // namespace platform
