/*
 * Tests RunProcess on Windows, mostly through cmd.exe. It checks exit status and merged output
 * with CRLF line ends, and that arguments with spaces, quotes and backslashes reach the program
 * whole. A missing executable gives a start error, and a deadline ends both cmd.exe and the second
 * cmd.exe it started. Counts of running cmd.exe processes, taken from ListProcesses, show that
 * nothing is left over.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>

#include "core/unicode.h"
#include "platform/env.h"
#include "platform/process_runner.h"
#include "platform/processes.h"
#include "platform/wide_windows.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

std::string commandInterpreter() {
    wchar_t folder[MAX_PATH];
    // GetSystemDirectoryW returns the number of characters written, and only those are converted.
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    return platform::JoinPath(platform::win::Narrow(std::wstring_view(folder, n)), "cmd.exe");
}

std::string statusText(const platform::ProcessRun& run) { return run.status ? "" : run.status.error().Text(); }

// Counts processes whose executable name matches, ignoring case; if the list cannot be read, the
// count is 0.
std::size_t running(const char* exeFile) {
    auto processes = platform::ListProcesses();
    if (!processes) return 0;
    std::size_t n = 0;
    for (const auto& p : *processes) n += core::unicode::EqualFold(p.exeFile, exeFile) ? 1 : 0;
    return n;
}

TEST(ProcessRunnerWindows, ExitStatusAndCombinedOutput) {
    const std::string cmd = commandInterpreter();
    struct Case {
        std::string script;
        std::string status;
        std::string output;
    };
    const Case cases[] = {
        {"echo out&echo err>&2&echo out2", "", "out\r\nerr\r\nout2\r\n"},
        {"echo complaint>&2&exit /b 3", "exit status 3", "complaint\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // With /d, cmd skips its AutoRun commands; with /c, it runs the script and exits with the
        // script's status.
        platform::ProcessRun run = platform::RunProcess(core::Context(), cmd, {"/d", "/c", c.script}, 1 << 20);
        EXPECT_EQ(statusText(run), c.status);
        EXPECT_EQ(run.output, c.output);
    }
}

TEST(ProcessRunnerWindows, ArgumentsArriveAsGiven) {
    // zevrun.exe prints an unknown command back: the argument came through whole.
    const std::string exe = platform::Getenv("ZEVRUN_EXE").value_or("");
    ASSERT_NE(exe, "") << "ZEVRUN_EXE names the built program";
    // These arguments test the quoting rules for quotes and backslashes, mainly a trailing
    // backslash and backslashes before a quote.
    for (const std::string arg : {"a b", "say \"hi\"", "trailing\\", "back\\\\\"slash"}) {
        SCOPED_TRACE(arg);
        platform::ProcessRun run = platform::RunProcess(core::Context(), exe, {arg}, 1 << 20);
        EXPECT_EQ(statusText(run), "exit status 1");
        EXPECT_NE(run.output.find("unknown command " + arg), std::string::npos) << run.output;
    }
}

TEST(ProcessRunnerWindows, AProgramThatCannotStart) {
    testsupport::TempDir dir;
    platform::ProcessRun run = platform::RunProcess(core::Context(), dir.Join("missing.exe"), {}, 1024);
    ASSERT_FALSE(run.status);
    // rfind(prefix, 0) == 0 is a starts-with check; the rest of the message may vary, so it is not
    // compared.
    EXPECT_EQ(run.status.error().Text().rfind("start " + dir.Join("missing.exe") + ": ", 0), 0u)
        << run.status.error().Text();
}

TEST(ProcessRunnerWindows, TheDeadlineKillsTheProgramAndWhatItStarted) {
    // Other cmd.exe processes may already be running, so the test compares against this count
    // rather than zero.
    const std::size_t before = running("cmd.exe");
    // An endless cmd.exe that starts a second endless cmd.exe; the limit
    // leaves a loaded machine time to start both.
    auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), 5s);
    const auto start = std::chrono::steady_clock::now();
    platform::ProcessRun run = platform::RunProcess(
        ctx, commandInterpreter(),
        {"/d", "/c", "echo started&start /b cmd /d /c \"for /l %i in (0,0,1) do @rem\"&for /l %j in (0,0,1) do @rem"},
        1 << 20);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 120s);
    ASSERT_FALSE(run.status);
    EXPECT_TRUE(run.status.error().Is(core::errDeadlineExceeded)) << run.status.error().Text();
    EXPECT_EQ(run.output.rfind("started", 0), 0u) << run.output;
    // Both are gone (a kill takes effect asynchronously).
    for (int look = 0; look < 100 && running("cmd.exe") > before; ++look) Sleep(100);
    EXPECT_EQ(running("cmd.exe"), before);
}

}  // namespace
