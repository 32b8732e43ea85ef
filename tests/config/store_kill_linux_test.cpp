#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "config/store.h"
#include "support/fake_vault.h"
#include "support/temp_dir.h"

namespace {

config::Config record(bool second) {
    config::Config c;
    c.Theme = second ? "dark" : "orange";
    c.AIModel = second ? std::string(4000, 'b') : "gpt-5.5";  // long enough that a write takes a moment
    c.Window = second ? config::Window{1, 2, 600, 700} : config::Window{3, 4, 800, 900};
    return c;
}

// The child's side: saves the new record and the old one in turn until it is
// killed, after saying on `ready` that the loop starts. A failed save ends it
// with status 3, which the parent sees instead of SIGKILL.
[[noreturn]] void SaveUntilKilled(const std::string& dir, int ready) {
    auto store = config::NewStore({dir, std::make_shared<testsupport::FakeVault>()});
    if (!store) _exit(2);
    if (write(ready, "ready", 5) != 5) _exit(2);
    for (bool second = true;; second = !second) {
        if (!(*store)->Save(record(second))) _exit(3);
    }
}

TEST(StoreKill, FileIsAlwaysOldOrNew) {
    testsupport::TempDir dir;
    {
        auto store = config::NewStore({dir.Path(), std::make_shared<testsupport::FakeVault>()});
        ASSERT_TRUE(store);
        ASSERT_TRUE((*store)->Save(record(false)));
    }
    std::mt19937 random(12345);
    int newSeen = 0;
    for (int round = 0; round < 60; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            SaveUntilKilled(dir.Path(), ready[1]);
        }
        close(ready[1]);
        char word[8] = {};
        ssize_t got = read(ready[0], word, sizeof word);
        close(ready[0]);
        if (got == 5) std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Anything but our SIGKILL means the child never got to save, or a
        // save failed: then the file would trivially still be the old one.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "round " << round << ": the child ended by itself with status " << WEXITSTATUS(status);
        ASSERT_EQ(got, 5) << "round " << round;

        auto store = config::NewStore({dir.Path(), std::make_shared<testsupport::FakeVault>()});
        ASSERT_TRUE(store) << "round " << round << ": " << store.error().Text();
        config::Config found = (*store)->Get();
        EXPECT_TRUE(found == record(false) || found == record(true)) << "round " << round;
        if (found == record(true)) ++newSeen;
    }
    // The saves did land: some kills came after the new record was written.
    EXPECT_GT(newSeen, 0);
}

}  // namespace
