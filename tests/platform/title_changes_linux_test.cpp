// Window-title watches against a private X server, with windows this test
// creates and retitles the way applications do.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/title_changes.h"
#include "support/temp_dir.h"
#include "support/xvfb_linux.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ScopedEnv;
using testsupport::XClient;
using testsupport::Xvfb;

// Counts the changes heard; the count outlives the watch, so a call after the
// watch's end would be seen (and by ASan, were it freed).
struct Heard {
    std::mutex mu;
    std::condition_variable cv;
    int count = 0;

    std::function<void()> Callback() {
        return [this] {
            std::lock_guard lock(mu);
            ++count;
            cv.notify_all();
        };
    }
    // Waits (generously: a loaded machine) until `n` changes were heard.
    bool WaitFor(int n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 10s, [&] { return count >= n; });
    }
    int Count() {
        std::lock_guard lock(mu);
        return count;
    }
};

void setUtf8Title(XClient& client, Window w, const std::string& title) {
    XChangeProperty(client.get(), w, client.Intern("_NET_WM_NAME"), client.Intern("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    XSync(client.get(), False);
}

void setLatin1Title(XClient& client, Window w, const std::string& title) {
    XChangeProperty(client.get(), w, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    XSync(client.get(), False);
}

class TitleChangesLinux : public ::testing::Test {
protected:
    void SetUp() override {
        if (server.Missing()) GTEST_SKIP() << server.Error();
        ASSERT_TRUE(server.Error().empty()) << server.Error();
        env.emplace("DISPLAY", server.Display());
        client.emplace(server.Display());
        ASSERT_NE(client->get(), nullptr);
    }

    Xvfb server;
    std::optional<ScopedEnv> env;
    std::optional<XClient> client;
};

TEST_F(TitleChangesLinux, TitleChangesAndTheWindowsEndAreHeard) {
    const long self = getpid();
    Window w = client->Create(self, "Mixxx", "Mixxx", true);
    Heard heard;
    auto watch = platform::WatchWindowTitle(static_cast<std::uintptr_t>(w), static_cast<std::uint32_t>(self),
                                            heard.Callback());
    ASSERT_TRUE(watch) << watch.error().Text();

    // Another property first, then the title: by the time the title is
    // heard, the other one has been read and ignored (the server keeps order).
    long pid = self;
    XChangeProperty(client->get(), w, client->Intern("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    setUtf8Title(*client, w, "Artist - First | Mixxx");
    ASSERT_TRUE(heard.WaitFor(1)) << "the _NET_WM_NAME change was not heard";
    EXPECT_EQ(heard.Count(), 1) << "another property counted as a title change";

    setLatin1Title(*client, w, "Artist - Second | Mixxx");
    ASSERT_TRUE(heard.WaitFor(2)) << "the WM_NAME change was not heard";

    // The window closes: heard, so that the next look finds the new one.
    XDestroyWindow(client->get(), w);
    XSync(client->get(), False);
    ASSERT_TRUE(heard.WaitFor(3)) << "the window's end was not heard";
}

TEST_F(TitleChangesLinux, NothingIsHeardAfterTheWatchEnds) {
    const long self = getpid();
    Window w = client->Create(self, "Mixxx", "", true);
    Heard heard;
    {
        auto watch = platform::WatchWindowTitle(static_cast<std::uintptr_t>(w), static_cast<std::uint32_t>(self),
                                                heard.Callback());
        ASSERT_TRUE(watch) << watch.error().Text();
        setUtf8Title(*client, w, "A - B | Mixxx");
        ASSERT_TRUE(heard.WaitFor(1));
    }
    setUtf8Title(*client, w, "C - D | Mixxx");
    XDestroyWindow(client->get(), w);
    XSync(client->get(), False);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(heard.Count(), 1);
}

TEST_F(TitleChangesLinux, WindowsThatCannotBeWatched) {
    Window gone = client->Create(getpid(), "Gone", "", true);
    XDestroyWindow(client->get(), gone);
    XSync(client->get(), False);
    auto watch = platform::WatchWindowTitle(static_cast<std::uintptr_t>(gone), 1, [] {});
    ASSERT_FALSE(watch);
    EXPECT_EQ(watch.error().Text(), "the window is gone");

    ScopedEnv noDisplay("DISPLAY", std::nullopt);
    watch = platform::WatchWindowTitle(1, 1, [] {});
    ASSERT_FALSE(watch);
    EXPECT_EQ(watch.error().Text(), "no X display to watch window titles on");
}

// The server going away while watched: the watch's thread ends on its own
// and the watch can still be destroyed.
TEST_F(TitleChangesLinux, ServerThatGoesAwayEndsTheWatchQuietly) {
    std::optional<Xvfb> own;
    own.emplace();
    ASSERT_TRUE(own->Error().empty()) << own->Error();
    ScopedEnv display("DISPLAY", own->Display());
    std::optional<XClient> ownClient;
    ownClient.emplace(own->Display());
    ASSERT_NE(ownClient->get(), nullptr);
    Window w = ownClient->Create(getpid(), "Mixxx", "", true);
    auto watch = platform::WatchWindowTitle(static_cast<std::uintptr_t>(w), 1, [] {});
    ASSERT_TRUE(watch) << watch.error().Text();
    // The test's own client leaves first: its errors would end the process.
    ownClient.reset();
    own.reset();
    std::this_thread::sleep_for(100ms);
    watch->reset();
}

}  // namespace
