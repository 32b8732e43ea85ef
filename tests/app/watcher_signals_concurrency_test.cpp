// The watcher with sources that signal changes: a signal ends the wait
// between looks at once, bursts are paced, and a stopped watcher hears
// nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/watcher_fakes.h"
#include "nowplaying/changes.h"

namespace {

using namespace std::chrono_literals;
using testsupport::kPatience;

// So long that a look before it can only have been called for by a signal.
constexpr auto kLongInterval = std::chrono::minutes(1);

// A detector that names whatever the test says plays, keeps the times its
// looks started, and whose change watch hands the watcher's notify to the
// test.
class SignallingDetector : public nowplaying::Detector {
public:
    core::Result<nowplaying::Track> Current(const core::Context&) override {
        std::shared_ptr<testsupport::Gate> gate;
        nowplaying::Track seen;
        {
            std::lock_guard lock(mu_);
            starts_.push_back(core::Clock::now());
            cv_.notify_all();
            seen = testsupport::track(playing_, "Artist");
            gate = std::exchange(hold_, nullptr);
        }
        // What the look saw at its start, even when the song changes while
        // it is held.
        if (gate) gate->Pass();
        return seen;
    }

    std::unique_ptr<nowplaying::ChangeWatch> WatchChanges(nowplaying::Notify notify) override {
        {
            std::lock_guard lock(mu_);
            notify_ = std::move(notify);
            ++watches_;
        }
        return std::make_unique<Watch>(*this);
    }

    void Play(std::string song) {
        std::lock_guard lock(mu_);
        playing_ = std::move(song);
    }
    // Holds the next look until the gate opens.
    std::shared_ptr<testsupport::Gate> HoldNextLook() {
        std::lock_guard lock(mu_);
        hold_ = std::make_shared<testsupport::Gate>();
        return hold_;
    }
    // What a listener does on a change.
    void Signal() {
        nowplaying::Notify notify;
        {
            std::lock_guard lock(mu_);
            notify = notify_;
        }
        if (notify) notify();
    }
    bool WaitLooks(std::size_t n) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, kPatience, [&] { return starts_.size() >= n; });
    }
    bool WaitRefreshes(int n) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, kPatience, [&] { return refreshes_ >= n; });
    }
    bool WaitWatchGone() {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, kPatience, [&] { return watches_ > 0 && alive_ == 0; });
    }
    std::vector<core::Clock::time_point> Starts() {
        std::lock_guard lock(mu_);
        return starts_;
    }

private:
    class Watch : public nowplaying::ChangeWatch {
    public:
        explicit Watch(SignallingDetector& d) : d_(d) {
            std::lock_guard lock(d_.mu_);
            ++d_.alive_;
        }
        ~Watch() override {
            std::lock_guard lock(d_.mu_);
            --d_.alive_;
            d_.cv_.notify_all();
        }
        void Refresh(const core::Context&) override {
            std::lock_guard lock(d_.mu_);
            ++d_.refreshes_;
            d_.cv_.notify_all();
        }
        std::vector<nowplaying::SignalState> States() const override { return {{"fake", true, ""}}; }

    private:
        SignallingDetector& d_;
    };

    std::mutex mu_;
    std::condition_variable cv_;
    std::string playing_ = "Song A";
    std::shared_ptr<testsupport::Gate> hold_;
    nowplaying::Notify notify_;
    std::vector<core::Clock::time_point> starts_;
    int refreshes_ = 0;
    int watches_ = 0;
    int alive_ = 0;
};

class SignalledWatcher : public testing::Test, public testsupport::ControllerSettings {
public:
    void SetUp() override {
        ASSERT_TRUE(store);
        app::WatchTiming timing;
        timing.interval = std::chrono::duration_cast<std::chrono::milliseconds>(kLongInterval);
        timing.lookLimit = std::chrono::minutes(1);
        app = app::App::WithParts({store, detector, std::make_shared<testsupport::FakeAnalyzer>(),
                                   std::make_shared<testsupport::IdleWindowMode>(),
                                   std::make_shared<testsupport::FakeModel>(), timing});
        app->Startup(window);
        app->startNowPlayingWatcher();
        // The first look, then the watch refreshed after it: the watcher
        // waits for its interval or a signal now.
        ASSERT_TRUE(detector->WaitLooks(1));
        ASSERT_TRUE(detector->WaitRefreshes(2)) << "the watch is refreshed before the first look and after it";
        ASSERT_TRUE(window->WaitForSummary("track-changed Song A"));
    }
    void TearDown() override { app.reset(); }

    std::shared_ptr<SignallingDetector> detector = std::make_shared<SignallingDetector>();
    std::shared_ptr<testsupport::EventWindow> window = std::make_shared<testsupport::EventWindow>();
    std::shared_ptr<app::App> app;
};

struct Scenario {
    const char* id;
    std::function<void(SignalledWatcher&)> play;
};

const std::vector<Scenario> kScenarios = {
    // Only a signal can explain a look long before the interval.
    {"SignalDuringTheWaitLooksAtOnce",
     [](SignalledWatcher& t) {
         t.detector->Play("Song B");
         t.detector->Signal();
         EXPECT_TRUE(t.window->WaitForSummary("track-changed Song B")) << testing::PrintToString(t.window->Summary());
         EXPECT_EQ(t.detector->Starts().size(), 2u);
         // The watch is refreshed after the look the signal called for.
         EXPECT_TRUE(t.detector->WaitRefreshes(3));
     }},
    // A change heard while a look is under way may be one that look missed:
    // another look follows.
    {"SignalDuringALookCallsForAnother",
     [](SignalledWatcher& t) {
         auto held = t.detector->HoldNextLook();
         t.detector->Play("Song B");
         t.detector->Signal();
         ASSERT_TRUE(t.detector->WaitLooks(2));
         t.detector->Play("Song C");
         t.detector->Signal();
         held->Open();
         EXPECT_TRUE(t.window->WaitForSummary("track-changed Song C")) << testing::PrintToString(t.window->Summary());
         EXPECT_EQ(t.window->Summary(),
                   (std::vector<std::string>{"track-changed Song A", "track-changed Song B", "track-changed Song C"}));
     }},
    // The signal comes before the change can be read: the look it calls for
    // sees the old song, one more look follows after the gap and finds the
    // new one, and then the watcher waits again.
    {"SignalBeforeTheChangeIsReadable",
     [](SignalledWatcher& t) {
         auto held = t.detector->HoldNextLook();
         t.detector->Signal();
         ASSERT_TRUE(t.detector->WaitLooks(2));
         t.detector->Play("Song B");
         held->Open();
         EXPECT_TRUE(t.window->WaitForSummary("track-changed Song B")) << testing::PrintToString(t.window->Summary());
         std::this_thread::sleep_for(500ms);
         EXPECT_EQ(t.detector->Starts().size(), 3u) << "a look that found the new song calls for no other";
     }},
    // Four threads signal 1,000 times over about half a second: the looks
    // they call for start at least the pacing gap apart, several of them
    // while the burst lasts, and the last signal is answered.
    {"BurstOfSignalsIsPaced",
     [](SignalledWatcher& t) {
         const auto burstStart = core::Clock::now();
         {
             std::vector<std::jthread> threads;
             for (int i = 0; i < 4; ++i) {
                 threads.emplace_back([&t] {
                     for (int n = 0; n < 250; ++n) {
                         t.detector->Signal();
                         std::this_thread::sleep_for(2ms);
                     }
                 });
             }
         }
         t.detector->Play("Song B");
         t.detector->Signal();
         ASSERT_TRUE(t.window->WaitForSummary("track-changed Song B")) << testing::PrintToString(t.window->Summary());
         const auto starts = t.detector->Starts();
         ASSERT_GE(starts.size(), 3u) << "a burst of half a second calls for more than one look";
         EXPECT_GE(starts[1], burstStart);
         for (std::size_t i = 1; i < starts.size(); ++i) {
             // The gap is kept between the watcher's own start times; a few
             // milliseconds go to the call into the detector.
             EXPECT_GE(starts[i] - starts[i - 1], 90ms) << "looks " << i - 1 << " and " << i;
         }
     }},
    // Once stopped, the watch is gone and a late notify (from a listener
    // that has not been told yet) starts no look.
    {"SignalsAfterStopStartNothing",
     [](SignalledWatcher& t) {
         t.app->stopNowPlayingWatcher();
         ASSERT_TRUE(t.detector->WaitWatchGone()) << "stopping the watcher ends its change watch";
         t.detector->Play("Song B");
         for (int i = 0; i < 100; ++i) t.detector->Signal();
         // Longer than the settling and pacing a look would follow.
         std::this_thread::sleep_for(500ms);
         EXPECT_EQ(t.detector->Starts().size(), 1u);
         EXPECT_EQ(t.window->Summary(), std::vector<std::string>{"track-changed Song A"});
     }},
};

class SignalScenario : public SignalledWatcher, public testing::WithParamInterface<Scenario> {};

TEST_P(SignalScenario, Plays) {
    if (HasFatalFailure()) return;
    GetParam().play(*this);
}

INSTANTIATE_TEST_SUITE_P(Watcher, SignalScenario, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.id); });

}  // namespace
