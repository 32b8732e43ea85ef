#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "windowmode/fake_window_system.h"
#include "windowmode/manager.h"

namespace {

using namespace std::chrono_literals;
using windowmode::Point;
using windowmode::testing::Eventually;
using windowmode::testing::FakeWindowSystem;

// Asks the manager something from another thread and waits a long time for
// the answer: it only comes late when the manager's lock is held meanwhile.
// A late asker finishes once the lock is let go; Close waits for them all.
class LockProbe {
public:
    void Watch(windowmode::Manager* manager) { manager_ = manager; }

    void operator()() {
        auto answered = std::make_shared<std::atomic<bool>>(false);
        {
            std::lock_guard lock(askers_->mu);
            if (askers_->closed) return;
            ++askers_->running;
        }
        ++probes_;
        std::thread([m = manager_, askers = askers_, answered] {
            (void)m->SavedBoundsIfCompact();
            *answered = true;
            std::lock_guard lock(askers->mu);
            --askers->running;
            askers->changed.notify_all();
        }).detach();
        std::unique_lock lock(askers_->mu);
        if (!askers_->changed.wait_for(lock, 10s, [&] { return answered->load(); })) blocked_ = true;
    }
    // No more asking; waits for the askers still out. The manager may go after.
    void Close() {
        std::unique_lock lock(askers_->mu);
        askers_->closed = true;
        askers_->changed.wait(lock, [&] { return askers_->running == 0; });
    }
    int Probes() const { return probes_; }
    bool Blocked() const { return blocked_; }

private:
    struct Askers {
        std::mutex mu;
        std::condition_variable changed;
        int running = 0;
        bool closed = false;
    };
    windowmode::Manager* manager_ = nullptr;
    std::shared_ptr<Askers> askers_ = std::make_shared<Askers>();
    std::atomic<int> probes_{0};
    std::atomic<bool> blocked_{false};
};

// Every window call, the switch's callback and a drag's moves happen with the
// manager's lock released: a window system that waits for the UI thread, or a
// callback that asks the manager something, must never find it held.
TEST(ManagerConcurrencyTest, WindowCallsAndCallbacksRunWithTheLockReleased) {
    auto desktop = std::make_shared<FakeWindowSystem>();
    LockProbe probe;
    auto manager = windowmode::NewManager(desktop, {5ms, 5ms, 1ms});
    probe.Watch(manager.get());
    // On every way out the asking ends before the manager goes.
    struct CloseFirst {
        LockProbe& probe;
        ~CloseFirst() { probe.Close(); }
    } closeFirst{probe};
    std::atomic<int> told{0};
    desktop->OnWindowCall([&] { probe(); });

    manager->Start([&](bool) {
        probe();
        ++told;
    });
    ASSERT_TRUE(Eventually([&] { return desktop->MinimisedChecks() >= 2; }));
    desktop->Minimise();
    ASSERT_TRUE(Eventually([&] { return desktop->CompactShows().size() == 1; }));
    ASSERT_TRUE(Eventually([&] { return desktop->Ensures() >= 2; }));
    desktop->SetCursor(Point{650, 210});
    desktop->SetButton(true);
    manager->StartCompactDrag();
    ASSERT_TRUE(Eventually([&] { return desktop->Moves().size() >= 2; }));
    desktop->SetButton(false);
    manager->Restore();
    manager->Stop();
    // A drag loop may still be on its last tick: no asking from here on,
    // then the manager goes before the probe it may still call.
    probe.Close();
    manager.reset();

    EXPECT_EQ(told.load(), 2);
    EXPECT_GT(probe.Probes(), 10);
    EXPECT_FALSE(probe.Blocked()) << "a window call or callback ran with the manager's lock held";
}

// The monitor's checks, drags and restores from the page, and the shut-down
// question, all at once and for a while. Each switch is told exactly once, a
// drag never outlives its flag, and the manager still works afterwards.
TEST(ManagerConcurrencyTest, OverlappingChecksDragsAndRestoresStayConsistent) {
    auto desktop = std::make_shared<FakeWindowSystem>();
    auto manager = windowmode::NewManager(desktop, {1ms, 1ms, 1ms});
    std::mutex toldMu;
    int trues = 0;
    int falses = 0;
    manager->Start([&](bool compact) {
        std::lock_guard lock(toldMu);
        ++(compact ? trues : falses);
    });

    std::atomic<bool> done{false};
    std::vector<std::jthread> threads;
    threads.emplace_back([&] {  // the user minimising again and again
        while (!done) {
            if (!desktop->Minimised()) desktop->Minimise();
            std::this_thread::sleep_for(2ms);
        }
    });
    threads.emplace_back([&] {  // clicks on the button
        while (!done) {
            manager->Restore();
            std::this_thread::sleep_for(3ms);
        }
    });
    threads.emplace_back([&] {  // drags with the mouse
        int i = 0;
        while (!done) {
            desktop->SetCursor(Point{i % 700, i % 500});
            desktop->SetButton(i % 7 != 0);
            manager->StartCompactDrag();
            ++i;
            std::this_thread::sleep_for(1ms);
        }
    });
    threads.emplace_back([&] {  // shut-down's question
        while (!done) {
            if (auto b = manager->SavedBoundsIfCompact()) {
                EXPECT_GT(b->Width, 0);
            }
            std::this_thread::yield();
        }
    });
    std::this_thread::sleep_for(1500ms);
    done = true;
    threads.clear();
    desktop->SetButton(false);

    // Quiet again: compact or not, the count of switches agrees with it.
    manager->Restore();
    std::this_thread::sleep_for(20ms);
    manager->Stop();
    std::this_thread::sleep_for(20ms);
    {
        std::lock_guard lock(toldMu);
        EXPECT_GT(trues, 5) << "the run should switch many times";
        const int expected = manager->SavedBoundsIfCompact() ? 1 : 0;
        EXPECT_EQ(trues - falses, expected);
    }

    // Nothing is stuck: a fresh cycle with a drag still works.
    manager->Restore();
    manager->Start(nullptr);
    desktop->Minimise();
    ASSERT_TRUE(Eventually([&] { return manager->SavedBoundsIfCompact() && !desktop->Minimised(); }));
    desktop->SetCursor(Point{10, 10});
    desktop->SetButton(true);
    const std::size_t moves = desktop->Moves().size();
    manager->StartCompactDrag();
    EXPECT_TRUE(Eventually([&] { return desktop->Moves().size() > moves; })) << "a drag flag was left set";
    desktop->SetButton(false);
}

}  // namespace

// A click on the button that lands while the monitor is putting the button's
// look on the window (while it makes the button, or while it puts the look
// back on a later tick) must still leave the normal window with its own
// styles, not the button's.
TEST(ManagerConcurrencyTest, ARestoreDuringTheButtonsLookLeavesTheNormalWindow) {
    struct Row {
        const char* name;
        bool restoreWhileMakingTheButton;
    };
    for (const Row row : {Row{"while the button is made", true}, Row{"while its look is put back", false}}) {
        SCOPED_TRACE(row.name);
        auto desktop = std::make_shared<FakeWindowSystem>();
        const windowmode::Styles normalStyles = desktop->CurrentStyles();
        auto manager = windowmode::NewManager(desktop, {5ms, 5ms, 1ms});
        manager->Start([](bool) {});
        ASSERT_TRUE(Eventually([&] { return desktop->MinimisedChecks() >= 2; }));

        // Restores from the first window call the monitor makes while the
        // manager counts as compact: ShowCompact, or a later tick's
        // EnsureCompactStyles.
        std::atomic<bool> restored{false};
        auto restoreInside = [&] {
            if (!restored && manager->SavedBoundsIfCompact() && !restored.exchange(true)) manager->Restore();
        };
        if (row.restoreWhileMakingTheButton) desktop->OnWindowCall(restoreInside);
        desktop->Minimise();
        ASSERT_TRUE(Eventually([&] { return desktop->CompactShows().size() == 1; }));
        if (!row.restoreWhileMakingTheButton) desktop->OnWindowCall(restoreInside);
        ASSERT_TRUE(Eventually([&] { return restored.load(); }));

        EXPECT_TRUE(Eventually([&] {
            const auto styles = desktop->CurrentStyles();
            return styles.Style == normalStyles.Style && styles.ExStyle == normalStyles.ExStyle;
        })) << "the restored window kept the button's look: style " << std::hex << desktop->CurrentStyles().Style;
        EXPECT_EQ(desktop->CurrentRect(), (windowmode::Rect{300, 200, 719, 738}));
        EXPECT_EQ(manager->SavedBoundsIfCompact(), std::nullopt);
        manager->Stop();
        desktop->OnWindowCall(nullptr);
    }
}
