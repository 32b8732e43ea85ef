// The Mixxx listener on the real OS seams: a process whose executable is
// named mixxx, a window of it on a private X server, and its title changed
// the way Mixxx changes it when a deck loads a track.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "nowplaying/sources.h"
#include "nowplaying/system.h"
#include "support/temp_dir.h"
#include "support/xvfb_linux.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::XClient;
using testsupport::Xvfb;

// A process whose executable is `<dir>/mixxx` (a copy of sleep), ended with
// the object.
class FakeMixxx {
public:
    explicit FakeMixxx(const TempDir& dir) {
        const std::string exe = dir.Join("mixxx");
        std::error_code ec;
        std::filesystem::copy_file("/bin/sleep", exe, ec);
        if (ec) return;
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            execl(exe.c_str(), "mixxx", "120", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~FakeMixxx() { End(); }
    void End() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = 0;
};

bool waitFor(const std::atomic<int>& count, int n) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (count.load() < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    return count.load() >= n;
}

TEST(MixxxTitleListenerLinux, ATitleChangeOfTheRunningMixxxNotifies) {
    Xvfb server;
    if (server.Missing()) GTEST_SKIP() << server.Error();
    ASSERT_TRUE(server.Error().empty()) << server.Error();
    ScopedEnv display("DISPLAY", server.Display());
    XClient client(server.Display());
    ASSERT_NE(client.get(), nullptr);
    TempDir dir;
    FakeMixxx mixxx(dir);
    ASSERT_GT(mixxx.Pid(), 0);

    Window w = client.Create(mixxx.Pid(), "Mixxx", "", true);
    std::atomic<int> notified{0};
    auto listener = nowplaying::listenMixxx([&notified] { ++notified; });
    auto system = nowplaying::NewOSSystem();
    auto refresh = [&] {
        nowplaying::Look look(*system);
        return listener->Refresh(core::Context(), look);
    };

    // The process may not have exec'd yet: its name settles within moments.
    auto status = refresh();
    for (int i = 0; i < 100 && !status; ++i) {
        std::this_thread::sleep_for(50ms);
        status = refresh();
    }
    ASSERT_TRUE(status) << status.error().Text();

    const std::string title = "Artist - Second Track | Mixxx";
    XChangeProperty(client.get(), w, client.Intern("_NET_WM_NAME"), client.Intern("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    XSync(client.get(), False);
    ASSERT_TRUE(waitFor(notified, 1)) << "the title change did not reach notify";

    // Mixxx ends: the listener says so, and is polled.
    mixxx.End();
    status = refresh();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Text(), "Mixxx is not running");
}

}  // namespace
