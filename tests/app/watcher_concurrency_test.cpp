// The watcher stepped look by look: what the page is told, in which order,
// and which suggestion runs may deliver.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/watcher_fakes.h"

namespace {

using testsupport::track;

// Fixture that builds a controller from fakes and steps its now-playing watcher. SetUp leaves the
// controller started with automatic suggestions on and a Tinker key stored, but the watcher not
// yet running; each test starts it itself.
class WatcherTest : public testing::Test, public testsupport::ControllerSettings {
public:
    void SetUp() override {
        ASSERT_TRUE(store);
        // Written straight into the store, not through the controller, so that Startup reads these
        // values.
        settings([](config::Config& c) {
            c.AutoSuggestTracks = true;
            c.TinkerAPIKey = "tk-1";
        });
        app::WatchTiming timing;
        // A 1 ms interval does not pace the looks, because the wait below replaces the real wait
        // between looks.
        timing.interval = std::chrono::milliseconds(1);
        // Looks end when the script says, not by their limit.
        timing.lookLimit = std::chrono::minutes(1);
        // The lambda holds its own copy of the `looks` pointer, so it does not read the fixture
        // member, which a test may later point at a new script.
        timing.wait = [looks = looks](const core::Context& ctx, core::Clock::duration d) { return looks->Wait(ctx, d); };
        app = app::App::WithParts({store, looks, analyzer, std::make_shared<testsupport::IdleWindowMode>(), model, timing});
        app->Startup(window);
    }

    // Changes the store directly, before or behind the controller; a controller already running is
    // not told. Compare with save().
    void settings(const std::function<void(config::Config&)>& change) {
        config::Config c = store->Get();
        change(c);
        ASSERT_TRUE(store->Save(c));
    }

    // Saves through the controller, as the settings dialog does.
    void save(const std::function<void(config::Config&)>& change) {
        config::Config c = store->Get();
        change(c);
        ASSERT_TRUE(app->SaveSettings(c));
    }

    // Each step pushes one scripted look and returns only once the watcher has reached its wait
    // after it. Whatever the look caused has been decided then, though a suggestion run it started
    // may still be in flight.
    void look(nowplaying::Track t) { step({t, nullptr}); }
    // A look that finds nothing, the way a failed detection reports it.
    void fail() { step({std::unexpected(nowplaying::nothingFound("scripted")), nullptr}); }
    void step(testsupport::ScriptedLooks::Look l) {
        looks->Push(std::move(l));
        // ScriptedLooks counts a wait as one handled look, so look number n is handled once n
        // waits have begun. `looksPushed` must match every push that the watcher will take.
        ASSERT_TRUE(looks->WaitHandled(++looksPushed)) << "look " << looksPushed << " was never handled";
    }
    // Waits until at least n events have reached the window; on a timeout it prints what did
    // arrive.
    void events(std::size_t n) { ASSERT_TRUE(window->WaitFor(n)) << testing::PrintToString(window->Summary()); }

    // Stops everything and waits for every task, so whatever a run would
    // still send has been sent.
    std::vector<std::string> finish() {
        // Dropping the controller stops its tasks and waits for them. Any event a late run would
        // still send has arrived before Summary() reads the window.
        app.reset();
        return window->Summary();
    }

    std::shared_ptr<testsupport::ScriptedLooks> looks = std::make_shared<testsupport::ScriptedLooks>();
    std::shared_ptr<testsupport::FakeAnalyzer> analyzer = std::make_shared<testsupport::FakeAnalyzer>();
    std::shared_ptr<testsupport::FakeModel> model = std::make_shared<testsupport::FakeModel>();
    std::shared_ptr<testsupport::EventWindow> window = std::make_shared<testsupport::EventWindow>();
    std::shared_ptr<app::App> app;
    int looksPushed = 0;
};

// One table row: `id` becomes the gtest test name, so it must stay a unique identifier with no
// spaces; `want` is the full event summary expected after finish().
struct Scenario {
    const char* id;
    std::function<void(WatcherTest&)> play;
    std::vector<std::string> want;
};

const nowplaying::Track a = track("Song A", "Artist");
const nowplaying::Track b = track("Song B", "Artist");

const std::vector<Scenario> kScenarios = {
    // The same song in other case and spacing (Unicode spaces too) is
    // announced once.
    {"SameSongOtherSpelling",
     [](WatcherTest& t) {
         // The announced song is trimmed; the expected summary shows "Song A" for the input "
         // Song A ".
         t.look(track("  Song A ", "ARTIST"));
         // Compared case-insensitively and with the non-breaking space ignored, this is the track
         // already announced, so the watcher sends nothing for it.
         t.look(track("song a", "artist\u00a0"));
         t.events(2);
     },
     {"track-changed Song A", "suggestions-ready Song A"}},
    // A blank title or artist is never announced and leaves the announced
    // track in place.
    {"BlankTitleOrArtist",
     [](WatcherTest& t) {
         // A blank artist is not announced, and it does not count as a failed look either: no
         // track-stopped follows anywhere in this scenario.
         t.look(track("Song A", " "));
         t.look(a);
         t.events(2);
         t.look(track("", "Artist"));
         // An ideographic space (U+3000) counts as blank, just as the ASCII space does.
         t.look(track("Song B", "\u3000"));
         t.look(a);
     },
     {"track-changed Song A", "suggestions-ready Song A"}},
    {"OneFailedLookBetweenGoodOnes",
     [](WatcherTest& t) {
         t.look(a);
         t.events(2);
         // One failed look does not end the track, so the next look of A is still the same song
         // and is not announced again.
         t.fail();
         t.look(a);
     },
     {"track-changed Song A", "suggestions-ready Song A"}},
    // Announced once however long it lasts; the same song counts as new
    // after it.
    {"StopAnnouncedOnceThenSameSongAgain",
     [](WatcherTest& t) {
         t.look(a);
         t.events(2);
         // Ten failures in a row end the track with a single track-stopped. After that, A is new
         // again: events 4 and 5 repeat the first two.
         for (int i = 0; i < 10; ++i) t.fail();
         t.look(a);
         t.events(5);
     },
     {"track-changed Song A", "suggestions-ready Song A", "track-stopped", "track-changed Song A",
      "suggestions-ready Song A"}},
    {"FailuresBeforeAnyTrackAnnounceNoStop",
     [](WatcherTest& t) {
         // No track has been announced yet, so failed looks have nothing to stop.
         t.fail();
         t.fail();
         t.fail();
     },
     {}},
    // B comes before A's run has finished: A's result never arrives, even
    // once its request completes.
    {"NewerTrackSupersedesRun",
     [](WatcherTest& t) {
         // Holds the first model call. WaitCalls(1) confirms that this call is A's run before B
         // arrives.
         auto heldA = t.model->Hold(1);
         t.look(a);
         ASSERT_TRUE(t.model->WaitCalls(1));
         t.look(b);
         t.events(3);
         heldA->Open();
         // Both calls have returned, so anything A's run could still send would already be queued
         // before finish().
         ASSERT_TRUE(t.model->WaitFinished(2));
     },
     {"track-changed Song A", "track-changed Song B", "suggestions-ready Song B"}},
    // A, B, A again: the first run for A is about the current song again
    // when it completes, yet only the last run delivers.
    {"BackToTheFirstTrack",
     [](WatcherTest& t) {
         auto first = t.model->Hold(1);
         auto second = t.model->Hold(2);
         t.look(a);
         ASSERT_TRUE(t.model->WaitCalls(1));
         t.look(b);
         ASSERT_TRUE(t.model->WaitCalls(2));
         t.look(a);
         // Call 3, the second run for A, is not held, so it delivers. Runs 1 and 2 are released
         // only afterwards.
         t.events(4);
         first->Open();
         second->Open();
         // Every call has returned, yet the summary holds one suggestions-ready. Run 1 would print
         // the same line, so its absence shows up only as a missing second entry.
         ASSERT_TRUE(t.model->WaitFinished(3));
     },
     {"track-changed Song A", "track-changed Song B", "track-changed Song A", "suggestions-ready Song A"}},
    {"StopDropsTheRunningRun",
     [](WatcherTest& t) {
         auto held = t.model->Hold(1);
         t.look(a);
         ASSERT_TRUE(t.model->WaitCalls(1));
         // Two failed looks in a row are enough for track-stopped, and they cancel the held run.
         t.fail();
         t.fail();
         t.events(2);
         held->Open();
         ASSERT_TRUE(t.model->WaitFinished(1));
     },
     {"track-changed Song A", "track-stopped"}},
    {"FailedRunReachesThePage",
     [](WatcherTest& t) {
         // Every later call fails with this error; the page receives it with the controller's
         // prefix added.
         t.model->Fail(core::Error::New("the model is busy"));
         t.look(a);
         t.events(2);
     },
     {"track-changed Song A", "analysis-error recommendation analysis unavailable: the model is busy"}},
    // No key, neither stored nor in the environment: announced, nothing
    // asked, no error.
    {"NoAPIKey",
     [](WatcherTest& t) {
         // The environment keys were already cleared by ControllerSettings, so the key is now
         // empty in both places.
         t.settings([](config::Config& c) { c.TinkerAPIKey = ""; });
         t.look(a);
         t.look(b);
     },
     {"track-changed Song A", "track-changed Song B"}},
    // As `zevrun watch` runs it with automatic suggestions off.
    {"AutoSuggestOffFollowsWithoutRuns",
     [](WatcherTest& t) {
         // Only suggestions are switched off: tracks are still followed, and the two failures
         // still announce the stop.
         t.settings([](config::Config& c) { c.AutoSuggestTracks = false; });
         t.look(a);
         t.fail();
         t.fail();
     },
     {"track-changed Song A", "track-stopped"}},
};

class ScenarioTest : public WatcherTest, public testing::WithParamInterface<Scenario> {};

TEST_P(ScenarioTest, EventsInOrder) {
    const Scenario& s = GetParam();
    app->startNowPlayingWatcher();
    s.play(*this);
    // An ASSERT inside a helper returns only from that helper and leaves play() running. Once a
    // fatal failure is recorded, comparing the summary would only add noise.
    if (HasFatalFailure()) return;
    EXPECT_EQ(finish(), s.want);
}

INSTANTIATE_TEST_SUITE_P(Watcher, ScenarioTest, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.id); });

TEST_F(WatcherTest, NoRunWithoutAKeyAsksNothing) {
    // With no key, the announcement is the only event and the model is never called.
    settings([](config::Config& c) { c.TinkerAPIKey = ""; });
    app->startNowPlayingWatcher();
    look(a);
    finish();
    EXPECT_TRUE(model->Calls().empty());
}

TEST_F(WatcherTest, AnnouncementCarriesTheDetectedTrack) {
    // Untrimmed fields and a key name test what the controller rewrites. The expected payload
    // shows trimmed strings, the key as "11A", the detection prefixed with "Verified by ", and no
    // source app. Comparing dump() also fixes the order of the fields.
    nowplaying::Track t = track(" Song A ", " Artist ", "Serato performance history ", "Serato DJ");
    t.Album = " Album ";
    t.Key = "F# minor";
    t.BPM = 124.5;
    settings([](config::Config& c) { c.TinkerAPIKey = ""; });
    app->startNowPlayingWatcher();
    look(t);
    finish();
    auto got = window->Events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload.dump(),
              R"({"song":"Song A","artist":"Artist","album":"Album","bpm":124.5,"key":"11A","genre":"","energy":0,)"
              R"("other":"Verified by Serato performance history","confidence":100})");
}

TEST_F(WatcherTest, LooksHaveTheirLimit) {
    app::WatchTiming timing;
    timing.lookLimit = std::chrono::milliseconds(3000);
    timing.wait = [looks = looks](const core::Context& ctx, core::Clock::duration d) { return looks->Wait(ctx, d); };
    // Replaces SetUp's controller with one using the default interval and a 3000 ms look limit;
    // Startup is not called on it.
    app = app::App::WithParts({store, looks, analyzer, std::make_shared<testsupport::IdleWindowMode>(), model, timing});
    app->startNowPlayingWatcher();
    look(a);
    // Holds the remaining time of the first look's context: more than 0 and at most 3000 ms, so a
    // look carries its limit as a deadline.
    auto remaining = looks->Remaining();
    ASSERT_FALSE(remaining.empty());
    ASSERT_TRUE(remaining[0].has_value());
    EXPECT_LE(*remaining[0], std::chrono::milliseconds(3000));
    EXPECT_GT(*remaining[0], std::chrono::milliseconds(0));
    // Pins the defaults: 1500 ms between looks, 3000 ms per look.
    EXPECT_EQ(app::WatchTiming{}.interval, std::chrono::milliseconds(1500));
    EXPECT_EQ(app::WatchTiming{}.lookLimit, std::chrono::milliseconds(3000));
}

TEST_F(WatcherTest, StopWhileALookIsUnderWay) {
    app->startNowPlayingWatcher();
    auto gate = std::make_shared<testsupport::Gate>();
    looks->Push({a, gate});
    // `a` was queued before the look began. Current() bumps the start count and takes the entry
    // without releasing the lock, so once Started is 1, `a` has already been taken.
    ASSERT_TRUE(looks->WaitStarted(1));
    app->stopNowPlayingWatcher();
    // A next look is there for the taking; a loop that went on would take it.
    looks->Push({b, nullptr});
    gate->Open();
    // The gate ignores cancellation, so the look still returns `a` after the stop. The expectation
    // shows that this late result is dropped.
    EXPECT_EQ(finish(), std::vector<std::string>{}) << "a look that ends after the stop announces nothing";
    EXPECT_EQ(looks->Started(), 1);
}

TEST_F(WatcherTest, StartingTwiceRunsOneLoop) {
    app->startNowPlayingWatcher();
    // Starting from the watcher call and from the page's auto-detection together must still give a
    // single loop.
    app->startNowPlayingWatcher();
    app->StartAutoDetection();
    look(a);
    events(2);
    // One loop sits in its wait now; a second one would be looking.
    EXPECT_EQ(looks->Started(), 1);
    EXPECT_EQ(finish(), (std::vector<std::string>{"track-changed Song A", "suggestions-ready Song A"}));
}

TEST_F(WatcherTest, ShutdownStopsTheWatcher) {
    app->startNowPlayingWatcher();
    look(a);
    events(2);
    app->Shutdown(window);
    // WaitStopped sees a wait between looks that ended by cancellation, so `b` is pushed after the
    // loop is gone.
    EXPECT_TRUE(looks->WaitStopped());
    looks->Push({b, nullptr});
    EXPECT_EQ(finish(), (std::vector<std::string>{"track-changed Song A", "suggestions-ready Song A"}));
}

// The settings dialog's save and the watcher.

TEST_F(WatcherTest, SaveTurningAutoOffCancelsTheRunAndStopsWatching) {
    app->StartAutoDetection();
    // Holds A's run so that the save lands while the run is still waiting on the model.
    auto held = model->Hold(1);
    look(a);
    ASSERT_TRUE(model->WaitCalls(1));
    save([](config::Config& c) { c.AutoSuggestTracks = false; });
    // Switching suggestions off through save() stops the watcher and cancels the held run. Its
    // result never reaches the page once released.
    EXPECT_TRUE(looks->WaitStopped());
    looks->Push({b, nullptr});
    held->Open();
    ASSERT_TRUE(model->WaitFinished(1));
    EXPECT_EQ(finish(), std::vector<std::string>{"track-changed Song A"});
}

TEST_F(WatcherTest, SaveTurningAutoOnStartsWatchingAndSuggests) {
    // Set in the store directly, so the controller starts with suggestions off.
    settings([](config::Config& c) { c.AutoSuggestTracks = false; });
    looks->Push({a, nullptr});
    // With automatic suggestions off the page's start asks for nothing.
    app->StartAutoDetection();
    save([](config::Config& c) { c.AutoSuggestTracks = true; });
    // Pushed directly, not through step(), because no watcher runs until the save. The count is
    // bumped by hand so that WaitHandled(1) lines up.
    ++looksPushed;
    ASSERT_TRUE(looks->WaitHandled(1));
    events(2);
    EXPECT_EQ(finish(), (std::vector<std::string>{"track-changed Song A", "suggestions-ready Song A"}));
}

TEST_F(WatcherTest, SaveOfOtherSettingsKeepsTheRun) {
    app->StartAutoDetection();
    auto held = model->Hold(1);
    look(a);
    ASSERT_TRUE(model->WaitCalls(1));
    // Theme and window position are unrelated to suggestions; the held run continues and delivers
    // after it is opened.
    save([](config::Config& c) {
        c.Theme = "dark";
        c.Window.X = 10;
    });
    held->Open();
    events(2);
    look(a);
    EXPECT_EQ(finish(), (std::vector<std::string>{"track-changed Song A", "suggestions-ready Song A"}));
    // The second look of A is the same song, so it causes neither an announcement nor a second
    // model call.
    EXPECT_EQ(model->Calls().size(), 1u);
}

TEST_F(WatcherTest, SaveOfRecommendationSettingsAnnouncesAgain) {
    struct Row {
        const char* name;
        std::function<void(config::Config&)> change;
        bool announcedAgain;
    };
    const Row rows[] = {
        {"Tinker model to gpt-5.5, same Tinker key", [](config::Config& c) { c.AIModel = "gpt-5.5"; }, true},
        {"only the OpenAI key, Tinker model chosen", [](config::Config& c) { c.OpenAIAPIKey = "sk-2"; }, false},
        {"the Tinker key", [](config::Config& c) { c.TinkerAPIKey = "tk-2"; }, true},
        {"the count", [](config::Config& c) { c.RecommendationCount = 5; }, true},
        {"the tolerance", [](config::Config& c) { c.BPMTolerance = 4; }, true},
        {"the model id in other case", [](config::Config& c) { c.AIModel = "ThinkingMachines/Inkling-Small"; }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets fresh fakes and a fresh controller, so counts start at zero; only the
        // store is shared across rows.
        window = std::make_shared<testsupport::EventWindow>();
        model = std::make_shared<testsupport::FakeModel>();
        looks = std::make_shared<testsupport::ScriptedLooks>();
        looksPushed = 0;
        // The whole config is replaced, so one row's change does not leak into the next; every
        // field not named takes its default.
        settings([](config::Config& c) { c = config::Config{.TinkerAPIKey = "tk-1", .AutoSuggestTracks = true}; });
        app::WatchTiming timing;
        timing.lookLimit = std::chrono::minutes(1);
        timing.wait = [looks = looks](const core::Context& ctx, core::Clock::duration d) { return looks->Wait(ctx, d); };
        app = app::App::WithParts({store, looks, analyzer, std::make_shared<testsupport::IdleWindowMode>(), model, timing});
        app->Startup(window);
        app->StartAutoDetection();
        look(a);
        events(2);
        save(row.change);
        look(a);
        auto summary = finish();
        // With `announcedAgain` true, the saved change makes the next look of the same song count
        // as new: A is announced twice, otherwise once.
        const auto announced = std::count(summary.begin(), summary.end(), "track-changed Song A");
        EXPECT_EQ(announced, row.announcedAgain ? 2 : 1) << testing::PrintToString(summary);
    }
}

// Saves, starts and stops from several threads while the watcher runs: the
// bookkeeping stays consistent and nothing races (run under TSan).
TEST_F(WatcherTest, SavesFromSeveralThreadsWhileWatching) {
    app->StartAutoDetection();
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([this, i] {
            for (int n = 0; n < 20; ++n) {
                config::Config c = store->Get();
                // Each thread switches suggestions off on every third save. For example, thread 1
                // at n = 2 gives (2 + 1) % 3 == 0, so off, and a count of 5 + 2 = 7.
                c.AutoSuggestTracks = (n + i) % 3 != 0;
                c.RecommendationCount = 5 + (n % 4);
                (void)app->SaveSettings(c);
                app->StartAutoDetection();
            }
        });
    }
    // Alternates B (even n) and A while the threads save; some of these looks may never be taken.
    for (int n = 0; n < 10; ++n) looks->Push({n % 2 ? a : b, nullptr});
    // Destroying the jthreads joins them, so every save has finished before the final one.
    threads.clear();
    // Turning suggestions on through the controller restarts the watcher, whichever state the last
    // thread left.
    save([](config::Config& c) { c.AutoSuggestTracks = true; });
    // Whatever state the threads left, the watcher runs again and follows.
    looks->Push({track("Song C", "Artist"), nullptr});
    EXPECT_TRUE(window->WaitForSummary("track-changed Song C")) << testing::PrintToString(window->Summary());
    finish();
}

}  // namespace
