// The window-title listeners with a scripted OS and a fake title watch: which
// window they watch, when they move to another one, and why they are polled.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "fake_system.h"
#include "nowplaying/changes_titles.h"
#include "nowplaying/mixxx.h"
#include "nowplaying/rekordbox.h"
#include "nowplaying/sources.h"

namespace {

using testsupport::FakeSystem;

// Records every watch made and whether it is still alive.
struct Watches {
    struct Made {
        std::uintptr_t window;
        std::uint32_t pid;
        std::function<void()> onChange;
        std::shared_ptr<bool> alive;
    };
    class Watch : public platform::TitleWatch {
    public:
        explicit Watch(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}
        ~Watch() override { *alive_ = false; }

    private:
        std::shared_ptr<bool> alive_;
    };

    nowplaying::TitleWatcher Watcher() {
        return [this](std::uintptr_t window, std::uint32_t pid,
                      std::function<void()> onChange) -> core::Result<std::unique_ptr<platform::TitleWatch>> {
            if (fail) return core::Fail("the window is gone");
            auto alive = std::make_shared<bool>(true);
            made.push_back({window, pid, std::move(onChange), alive});
            return std::make_unique<Watch>(alive);
        };
    }
    int Alive() const {
        int n = 0;
        for (const auto& m : made) n += *m.alive ? 1 : 0;
        return n;
    }

    std::vector<Made> made;
    bool fail = false;
};

class TitleListeners : public ::testing::Test {
protected:
    core::Status refresh(nowplaying::ChangeListener& listener) {
        nowplaying::Look look(system);
        return listener.Refresh(core::Context(), look);
    }
    std::uintptr_t handleOf(const std::string& title) {
        for (const auto& w : system.TopWindows({1, 2, 3, 4, 5, 6, 7, 8, 9})) {
            if (w.title == title) return w.handle;
        }
        return 0;
    }

    FakeSystem system;
    Watches watches;
    std::atomic<int> notified{0};
};

TEST_F(TitleListeners, MixxxWindowIsFollowedAndItsChangesNotify) {
    auto listener = nowplaying::listenWindowTitle(nowplaying::mixxxWindow, [this] { ++notified; }, watches.Watcher());

    // Not running: nothing watched, and the reason is the source's own.
    auto status = refresh(*listener);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Text(), "Mixxx is not running");
    EXPECT_TRUE(watches.made.empty());

    // Mixxx with no track yet: its titled window is watched, so the first
    // track is heard too. A hidden window and another program's are not.
    system.AddProcess(4, "mixxx");
    system.AddProcess(5, "other");
    system.AddWindow(4, "Hidden - Track | Mixxx", false);
    system.AddWindow(5, "Someone - Else | Mixxx");
    system.AddWindow(4, "Mixxx");
    ASSERT_TRUE(refresh(*listener));
    ASSERT_EQ(watches.made.size(), 1u);
    EXPECT_EQ(watches.made[0].window, handleOf("Mixxx"));
    EXPECT_EQ(watches.made[0].pid, 4u);

    // The watch's change reaches notify.
    watches.made[0].onChange();
    EXPECT_EQ(notified.load(), 1);

    // Unchanged: no new watch at each look.
    ASSERT_TRUE(refresh(*listener));
    ASSERT_TRUE(refresh(*listener));
    EXPECT_EQ(watches.made.size(), 1u);
    EXPECT_EQ(watches.Alive(), 1);

    // A window naming a track now comes first: the watch moves to it.
    system.AddWindow(4, "Artist - Title | Mixxx");
    ASSERT_TRUE(refresh(*listener));
    ASSERT_EQ(watches.made.size(), 2u);
    EXPECT_EQ(watches.made[1].window, handleOf("Artist - Title | Mixxx"));
    EXPECT_EQ(watches.Alive(), 1);
    EXPECT_FALSE(*watches.made[0].alive);

    // Mixxx restarted with the same window handle under a new pid: watched anew.
    const std::uintptr_t handle = watches.made[1].window;
    system.SetProcesses({{6, "mixxx"}});
    system.SetWindows({{handle, 6, true, "Artist - Title | Mixxx"}});
    ASSERT_TRUE(refresh(*listener));
    ASSERT_EQ(watches.made.size(), 3u);
    EXPECT_EQ(watches.made[2].pid, 6u);
    EXPECT_EQ(watches.Alive(), 1);

    // Mixxx ends: the watch goes and the listener says why it is polled.
    system.SetProcesses({});
    status = refresh(*listener);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Text(), "Mixxx is not running");
    EXPECT_EQ(watches.Alive(), 0);
}

TEST_F(TitleListeners, FailuresSayWhy) {
    const struct {
        const char* name;
        std::vector<platform::ProcessEntry> processes;
        std::vector<platform::TopWindow> windows;
        bool watchFails;
        const char* want;
    } cases[] = {
        {"Mixxx without a visible window", {{4, "Mixxx.exe"}}, {{11, 4, false, "A - B | Mixxx"}}, false,
         "no visible Mixxx window"},
        {"Mixxx with untitled windows only", {{4, "mixxx"}}, {{11, 4, true, ""}}, false, "no visible Mixxx window"},
        {"the window cannot be watched", {{4, "mixxx"}}, {{11, 4, true, "A - B | Mixxx"}}, true,
         "watch the window title: the window is gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        system.SetProcesses(c.processes);
        system.SetWindows(c.windows);
        Watches local;
        local.fail = c.watchFails;
        auto listener = nowplaying::listenWindowTitle(nowplaying::mixxxWindow, [] {}, local.Watcher());
        auto status = refresh(*listener);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().Text(), c.want);
        EXPECT_EQ(local.Alive(), 0);
    }
}

TEST_F(TitleListeners, RekordboxWindowIsTheOneItsSourceReads) {
    auto listener = nowplaying::listenWindowTitle(nowplaying::rekordboxWindow, [] {}, watches.Watcher());
    auto status = refresh(*listener);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Text(), "rekordbox is not running");

    system.AddProcess(7, "rekordbox.exe");
    system.AddWindow(7, "", false);
    system.AddWindow(7, "rekordbox");
    ASSERT_TRUE(refresh(*listener));
    ASSERT_EQ(watches.made.size(), 1u);
    EXPECT_EQ(watches.made[0].window, handleOf("rekordbox"));
    EXPECT_EQ(watches.made[0].pid, 7u);
}

}  // namespace
