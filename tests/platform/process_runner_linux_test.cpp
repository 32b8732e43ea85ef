/*
 * Tests RunProcess on Linux by running /bin/sh scripts. The checks cover exit status and signals,
 * and stdout and stderr merged into one output. They also cover arguments passed without a shell,
 * start failures, and deadlines and cancellation that kill the child together with what it
 * started. A cap keeps only the tail of the output, and a context that has already ended starts
 * nothing. Background children write their pid to a file, so that ProcessEnds can confirm they
 * were stopped.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/process_runner.h"
#include "support/process_gone_linux.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// "-c" is put in front, so the first argument is the script and the rest become $0, $1 and so on.
// The default cap is 1 << 20 bytes.
platform::ProcessRun shell(const core::Context& ctx, std::vector<std::string> args, std::size_t cap = 1 << 20) {
    args.insert(args.begin(), "-c");
    return platform::RunProcess(ctx, "/bin/sh", args, cap);
}

// An empty string means success; otherwise it is the error text.
std::string statusText(const platform::ProcessRun& run) { return run.status ? "" : run.status.error().Text(); }

TEST(ProcessRunner, ExitStatusAndCombinedOutput) {
    struct Case {
        std::vector<std::string> args;
        std::string status;
        std::string output;
    };
    const Case cases[] = {
        {{"echo out; echo err >&2; echo out2"}, "", "out\nerr\nout2\n"},
        // Arguments arrive exactly as given: no shell between us and the program.
        {{"printf '%s|' \"$@\"", "sh", "a b", "", "$HOME", "'q'", "*"}, "", "a b||$HOME|'q'|*|"},
        {{"echo complaint >&2; exit 3"}, "exit status 3", "complaint\n"},
        {{"echo going; kill -TERM $$"}, "signal: terminated", "going\n"},
        // Standard input is empty, not the caller's.
        {{"cat; echo read-all"}, "", "read-all\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        platform::ProcessRun run = shell(core::Context(), c.args);
        EXPECT_EQ(statusText(run), c.status);
        EXPECT_EQ(run.output, c.output);
    }
}

TEST(ProcessRunner, AProgramThatCannotStart) {
    testsupport::TempDir dir;
    const std::string data = dir.Join("not-a-program");
    testsupport::WriteFile(data, "#!/bin/sh\n");
    std::filesystem::permissions(data, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    struct Case {
        std::string program;
        std::string status;
    };
    // A missing file and a file without execute permission must fail with different messages, and
    // neither may produce output.
    for (const Case& c : {Case{dir.Join("missing"), "start " + dir.Join("missing") + ": no such file or directory"},
                          Case{data, "start " + data + ": permission denied"}}) {
        platform::ProcessRun run = platform::RunProcess(core::Context(), c.program, {}, 1024);
        EXPECT_EQ(statusText(run), c.status);
        EXPECT_EQ(run.output, "");
    }
}

TEST(ProcessRunner, DeadlineAndCancellationKillTheWholeGroup) {
    struct Case {
        const char* name;
        bool byDeadline;
    };
    for (const Case& c : {Case{"deadline", true}, Case{"cancel", false}}) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string pidFile = dir.Join("child.pid");
        // Both branches give a context and its cancel function; only the cancel branch calls
        // cancel itself, from a thread, after 500 ms.
        auto [ctx, cancel] = c.byDeadline ? core::Context::WithTimeout(core::Context(), 500ms)
                                          : core::Context::WithCancel(core::Context());
        // The jthread is joined when it goes out of scope, so cancel() cannot outlive this
        // iteration.
        std::jthread canceller;
        if (!c.byDeadline) {
            canceller = std::jthread([&cancel = cancel] {
                std::this_thread::sleep_for(500ms);
                cancel();
            });
        }
        const auto start = std::chrono::steady_clock::now();
        // The script starts a background sleep, writes its pid, prints "started" and then sleeps
        // in the foreground. Ending the run must kill both sleeps, not only the shell.
        platform::ProcessRun run = shell(ctx, {"sleep 1000 & echo $! > '" + pidFile + "'; echo started; sleep 1000"});
        // The 60 s bound only catches a run that never ends; the 500 ms limit is what should stop
        // it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
        ASSERT_FALSE(run.status);
        EXPECT_TRUE(run.status.error().Is(c.byDeadline ? core::errDeadlineExceeded : core::errCanceled));
        EXPECT_EQ(run.output, "started\n");
        auto pid = testsupport::ReadFile(pidFile);
        ASSERT_TRUE(pid);
        // The pid file ends with a newline from echo, which is cut off before the pid is passed
        // on.
        EXPECT_TRUE(testsupport::ProcessEnds(pid->substr(0, pid->find('\n')))) << "the program's child still runs";
    }
}

TEST(ProcessRunner, WhatTheProgramLeavesRunningIsEndedWithIt) {
    testsupport::TempDir dir;
    const std::string pidFile = dir.Join("child.pid");
    const auto start = std::chrono::steady_clock::now();
    // The background child keeps the output open; the run must not wait for it.
    platform::ProcessRun run = shell(core::Context(), {"sleep 1000 & echo $! > '" + pidFile + "'; echo done"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_EQ(statusText(run), "");
    EXPECT_EQ(run.output, "done\n");
    auto pid = testsupport::ReadFile(pidFile);
    ASSERT_TRUE(pid);
    EXPECT_TRUE(testsupport::ProcessEnds(pid->substr(0, pid->find('\n'))));
}

TEST(ProcessRunner, OutputBeyondTheCapKeepsTheTail) {
    platform::ProcessRun run = shell(core::Context(), {"head -c 3000000 /dev/zero | tr '\\0' x; echo END"}, 1000);
    EXPECT_EQ(statusText(run), "");
    // The output is 3,000,000 'x' bytes plus "END\n", so 3,000,004 bytes in all. A cap of 1000
    // keeps the last 1000 of them (996 'x' and "END\n") and reports the other 2,999,004 as cut.
    EXPECT_EQ(run.output, "[earlier output cut: 2999004 bytes]\n" + std::string(996, 'x') + "END\n");
}

TEST(ProcessRunner, AnEndedContextStartsNothing) {
    testsupport::TempDir dir;
    auto [ctx, cancel] = core::Context::WithCancel(core::Context());
    cancel();
    platform::ProcessRun run = shell(ctx, {"touch '" + dir.Join("ran") + "'"});
    ASSERT_FALSE(run.status);
    EXPECT_TRUE(run.status.error().Is(core::errCanceled));
    // The missing file shows that the script never ran, not just that its result was thrown away.
    EXPECT_FALSE(std::filesystem::exists(dir.Join("ran")));
}

}  // namespace
