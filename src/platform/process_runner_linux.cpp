/*
 * Runs a child program with posix_spawn and collects its merged output until it ends, the caller's
 * context ends, or a drain deadline passes. One pipe carries both stdout and stderr into an
 * OutputTail. The loop polls the pipe's read end, a pidfd that becomes readable when the child
 * exits, and an eventfd the context's OnDone callback writes to. The child leads its own process
 * group, so killing the negative pid reaches everything it started, and hasExited leaves it
 * unreaped until that kill. Without a pidfd or an eventfd the loop looks again every 20 ms.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/errno_text.h"
#include "platform/process_runner.h"

extern char** environ;

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Holds both posix_spawn setup objects so that every return path destroys them.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Reads what is waiting; false at end of stream or on an error.
bool readAvailable(int fd, OutputTail& tail) {
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            tail.Append(std::string_view(buffer, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN means the pipe is empty but still open; 0 means every write end is closed, and
        // any other error also stops reading.
        return n < 0 && errno == EAGAIN;
    }
}

// With WNOHANG, si_pid stays 0 while the child is still running, hence the pid check.
bool hasExited(pid_t pid) {
    siginfo_t info{};
    // WNOWAIT keeps the child a zombie, so its group id cannot be reused
    // before the group is killed.
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// After the program itself has ended, how long its output may still take to
// drain (held open only by something that left its process group).
constexpr auto kDrainGrace = std::chrono::seconds(2);

}  // namespace

ProcessRun RunProcess(const core::Context& ctx, const std::string& program, const std::vector<std::string>& args,
                      std::size_t outputCap) {
    ProcessRun run;
    // A context that has already ended starts nothing and reports its own error.
    if (auto err = ctx.Err()) {
        run.status = core::Fail(*err);
        return run;
    }
    auto startError = [&](int err) {
        run.status = core::Fail("start " + program + ": " + ErrnoText(err));
        return run;
    };

    int ends[2];
    // O_CLOEXEC keeps both ends out of the child; the dup2 actions clear that flag on descriptors
    // 1 and 2 only.
    if (::pipe2(ends, O_CLOEXEC) != 0) return startError(errno);
    Fd readEnd(ends[0]);
    Fd writeEnd(ends[1]);
    ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);

    SpawnSetup setup;
    // Standard input is /dev/null, so a program that reads it gets end of stream at once instead
    // of waiting.
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), 1);
    posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), 2);
    // Its own process group, so that one kill reaches everything it starts;
    // default signal handling and no blocked signals, whatever ours are.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 makes the child's pid its group id, which is why the kills use -pid.
    posix_spawnattr_setpgroup(&setup.attr, 0);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno.
    if (int err = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ); err != 0) {
        return startError(err);
    }
    // The parent's copy of the write end must close, or the pipe would never reach end of stream
    // after the child exits.
    writeEnd.reset();

    // If eventfd fails, no callback is registered and cancellation is only seen on the 20 ms
    // timeout.
    Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    core::Subscription onDone;
    if (wake.get() >= 0) {
        onDone = ctx.OnDone([fd = wake.get()] {
            const std::uint64_t one = 1;
            (void)!::write(fd, &one, sizeof one);
        });
    }
    // If pidfd_open fails it returns -1, and exit is then found by hasExited on the 20 ms timeout.
    Fd exitFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    OutputTail tail(outputCap);
    bool open = true;
    bool exited = false;
    std::optional<Clock::time_point> drainUntil;
    std::optional<core::Error> ended;
    // Runs until the pipe has closed and the child has exited, unless cancellation, a poll failure
    // or the drain deadline ends it first.
    while (open || !exited) {
        pollfd fds[3];
        nfds_t count = 0;
        if (open) fds[count++] = pollfd{readEnd.get(), POLLIN, 0};
        if (!exited && exitFd.get() >= 0) fds[count++] = pollfd{exitFd.get(), POLLIN, 0};
        if (wake.get() >= 0) fds[count++] = pollfd{wake.get(), POLLIN, 0};
        // Without a pidfd or an eventfd, look again every 20 ms.
        int timeout = exitFd.get() >= 0 && wake.get() >= 0 ? -1 : 20;
        if (drainUntil) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*drainUntil - Clock::now()).count();
            // During the drain the wait is capped by the time left: with 1500 ms left, a 20 ms
            // timeout stays 20 ms and an infinite one becomes 1500 ms.
            timeout = timeout < 0 ? static_cast<int>(std::max<long long>(left, 0))
                                  : std::min(timeout, static_cast<int>(std::max<long long>(left, 0)));
        }
        if (::poll(fds, count, timeout) < 0 && errno != EINTR) break;

        // Checked after every wake and before reading, so an ended context stops the loop even
        // while output keeps flowing.
        if ((ended = ctx.Err())) break;
        if (open) open = readAvailable(readEnd.get(), tail);
        if (!exited && hasExited(pid)) {
            exited = true;
            ::kill(-pid, SIGKILL);  // whatever it left behind
            // Output held open by processes that left the group gets kDrainGrace to finish.
            drainUntil = Clock::now() + kDrainGrace;
        }
        if (drainUntil && Clock::now() >= *drainUntil) break;
    }
    ::kill(-pid, SIGKILL);
    // The group kill above is repeated for the cancellation and deadline exits; waitpid then reaps
    // the child, retrying on EINTR.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // One last read picks up what was written between the final poll and the kill.
    if (open) readAvailable(readEnd.get(), tail);
    run.output = tail.Text();

    // Cancellation is reported before the exit status, since the kill is what ended the child;
    // exit status 0 leaves status as success.
    if (ended) {
        run.status = core::Fail(*ended);
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        run.status = core::Fail("exit status " + std::to_string(WEXITSTATUS(status)));
    } else if (WIFSIGNALED(status)) {
        run.status = core::Fail("signal: " + MessageText(::strsignal(WTERMSIG(status))));
    }
    return run;
}

}  // namespace platform
