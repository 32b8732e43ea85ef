#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "shell/browser.h"

namespace {

using namespace std::chrono_literals;

// Ctrl+C and a service manager's SIGTERM end browser mode in order: the
// shut-down hook runs and RunBrowser returns instead of the process dying.
TEST(BrowserMode, AnInterruptSignalEndsItInOrder) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        std::atomic<bool> ready{false};
        std::atomic<bool> shutDown{false};
        shell::Program program;
        program.Hooks.Shutdown = [&](std::shared_ptr<shell::Window>) { shutDown = true; };
        std::atomic<bool> returned{false};
        core::Status status;
        std::thread runner([&] {
            status = shell::RunBrowser(std::move(program), {.Port = 0, .Ready = [&](const std::string&) { ready = true; }});
            returned = true;
        });
        for (int i = 0; i < 1000 && !ready; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(ready);
        ::kill(::getpid(), sig);
        runner.join();
        EXPECT_TRUE(status);
        EXPECT_TRUE(shutDown);
    }
    // The default handling is back once it has returned.
    struct sigaction now {};
    ::sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
