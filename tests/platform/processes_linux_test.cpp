#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/processes.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::optional<std::string> nameOf(std::uint32_t pid) {
    auto list = platform::ListProcesses();
    if (!list) return std::nullopt;
    for (const auto& p : *list) {
        if (p.pid == pid) return p.exeFile;
    }
    return std::nullopt;
}

// A copy of `sleep` under another name, started with a misleading argv[0].
class Sleeper {
public:
    Sleeper(const std::string& exe, const char* argv0) {
        std::filesystem::copy_file("/bin/sleep", exe);
        std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
        char* argv[] = {const_cast<char*>(argv0), const_cast<char*>("30"), nullptr};
        if (posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = 0;
    }
    ~Sleeper() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = 0;
};

// Waits until the child has replaced itself with its program: right after the
// spawn it may still run as a copy of this test.
std::optional<std::string> settledName(pid_t pid, const std::string& want) {
    std::optional<std::string> name;
    for (int i = 0; i < 200; ++i) {
        name = nameOf(static_cast<std::uint32_t>(pid));
        if (name == want) break;
        std::this_thread::sleep_for(10ms);
    }
    return name;
}

TEST(ProcessesLinuxTest, ListsThisTestUnderItsExecutableName) {
    auto name = nameOf(static_cast<std::uint32_t>(getpid()));
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(*name, "zevrun_tests");
}

TEST(ProcessesLinuxTest, FullExecutableNameNotCommandLineOrComm) {
    testsupport::TempDir dir;
    // Longer than the 15 characters the kernel keeps as the process's comm.
    const std::string exe = dir.Join("serato-dj-pro-long-name");
    Sleeper child(exe, "decoy-argv0");
    ASSERT_GT(child.Pid(), 0);
    EXPECT_EQ(settledName(child.Pid(), "serato-dj-pro-long-name"), "serato-dj-pro-long-name");
}

TEST(ProcessesLinuxTest, DeletedExecutableKeepsItsName) {
    testsupport::TempDir dir;
    const std::string exe = dir.Join("mixxx");
    Sleeper child(exe, "mixxx");
    ASSERT_GT(child.Pid(), 0);
    ASSERT_EQ(settledName(child.Pid(), "mixxx"), "mixxx");
    std::filesystem::remove(exe);
    EXPECT_EQ(nameOf(static_cast<std::uint32_t>(child.Pid())), "mixxx");
}

// An ordinary user cannot read another user's executable link; the first
// command-line word then names the process.
TEST(ProcessesLinuxTest, CommandLineNamesProcessesWhoseLinkIsUnreadable) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to look at this process as another user";
    const auto parent = static_cast<std::uint32_t>(getpid());
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // nobody
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        char target[64];
        if (readlink(("/proc/" + std::to_string(parent) + "/exe").c_str(), target, sizeof target) >= 0) _exit(3);
        _exit(nameOf(parent) == "zevrun_tests" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "the executable link is readable by another user here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not become nobody; 1: wrong or missing name";
}

}  // namespace
