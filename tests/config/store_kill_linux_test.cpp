#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "config/store.h"
#include "platform/env.h"
#include "support/fake_vault.h"
#include "support/temp_dir.h"

namespace {

constexpr const char* kChildDirVariable = "ZEVRUN_TEST_SAVE_LOOP_DIR";

config::Config record(bool second) {
    config::Config c;
    c.Theme = second ? "dark" : "orange";
    c.AIModel = second ? std::string(4000, 'b') : "gpt-5.5";  // long enough that a write takes a moment
    c.Window = second ? config::Window{1, 2, 600, 700} : config::Window{3, 4, 800, 900};
    return c;
}

// Runs in a child process started by the test below: saves two records in
// turn until it is killed.
TEST(StoreSaveLoop, Child) {
    auto dir = platform::Getenv(kChildDirVariable);
    if (!dir) GTEST_SKIP() << "only runs as the child of StoreKill.FileIsAlwaysOldOrNew";
    auto store = config::NewStore({*dir, std::make_shared<testsupport::FakeVault>()});
    ASSERT_TRUE(store);
    write(STDOUT_FILENO, "ready\n", 6);
    for (bool second = false;; second = !second) ASSERT_TRUE((*store)->Save(record(second)));
}

TEST(StoreKill, FileIsAlwaysOldOrNew) {
    testsupport::TempDir dir;
    {
        auto store = config::NewStore({dir.Path(), std::make_shared<testsupport::FakeVault>()});
        ASSERT_TRUE(store);
        ASSERT_TRUE((*store)->Save(record(false)));
    }
    std::mt19937 random(12345);
    for (int round = 0; round < 60; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(ready[1], STDOUT_FILENO);
            setenv(kChildDirVariable, dir.Path().c_str(), 1);
            execl("/proc/self/exe", "zevrun_tests", "--gtest_filter=StoreSaveLoop.Child", nullptr);
            _exit(127);
        }
        close(ready[1]);
        char line[64];
        // Gtest prints its banner first; wait until the loop is about to start.
        std::string seen;
        while (seen.find("ready") == std::string::npos) {
            ssize_t n = read(ready[0], line, sizeof line);
            if (n <= 0) break;
            seen.append(line, static_cast<std::size_t>(n));
        }
        close(ready[0]);
        ASSERT_NE(seen.find("ready"), std::string::npos) << seen;
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);

        auto store = config::NewStore({dir.Path(), std::make_shared<testsupport::FakeVault>()});
        ASSERT_TRUE(store) << "round " << round << ": " << store.error().Text();
        config::Config got = (*store)->Get();
        EXPECT_TRUE(got == record(false) || got == record(true)) << "round " << round;
    }
}

}  // namespace
