#pragma once

// Stand-ins for the parts the watcher and the suggestion runs drive: a
// detector that answers scripted looks, an analyser and a model client that
// can be held until the test releases them, and a window that records the
// events. Each can be driven from the test's thread while the controller's
// tasks call it.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/context.h"
#include "nowplaying/track.h"
#include "support/fake_vault.h"
#include "support/temp_dir.h"

namespace testsupport {

// Long enough never to end a healthy test, short enough to end a broken one.
inline constexpr std::chrono::seconds kPatience{20};

// Wakes the waiters on `cv` when `ctx` ends. Subscribe before locking `mu`:
// a context that has already ended calls back at once, on this thread.
inline core::Subscription wakeOnDone(const core::Context& ctx, std::mutex& mu, std::condition_variable& cv) {
    return ctx.OnDone([&mu, &cv] {
        std::lock_guard lock(mu);
        cv.notify_all();
    });
}

// Waits for `ready` or the end of `ctx` (with wakeOnDone in place). False when
// the context ended or the patience ran out first.
template <class Pred>
bool waitUnless(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, const core::Context& ctx,
                Pred ready) {
    return cv.wait_for(lock, kPatience, [&] { return ready() || ctx.Done(); }) && ready();
}

// Something a test holds shut and opens when it likes.
class Gate {
public:
    void Open() {
        std::lock_guard lock(mu_);
        open_ = true;
        cv_.notify_all();
    }
    // Waits until opened (or the patience runs out); cancellation is ignored,
    // as by a part that does not notice it in time.
    void Pass() {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, kPatience, [this] { return open_; });
    }
    // Waits until opened or `ctx` ends; the context's error in that case.
    core::Status PassUnless(const core::Context& ctx) {
        auto wake = wakeOnDone(ctx, mu_, cv_);
        std::unique_lock lock(mu_);
        if (waitUnless(lock, cv_, ctx, [this] { return open_; })) return {};
        if (auto err = ctx.Err()) return std::unexpected(*err);
        return core::Fail("gate never opened");
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

inline nowplaying::Track track(std::string title, std::string artist,
                               std::string detection = "Serato performance history", std::string source = "Serato DJ") {
    nowplaying::Track t;
    t.Title = std::move(title);
    t.Artist = std::move(artist);
    t.Detection = std::move(detection);
    t.Source = std::move(source);
    return t;
}

// The detector chain as a script: each look takes the next entry, waiting
// for one to be added. The wait between looks lasts until the script has a
// next entry, so a test steps the watcher look by look.
class ScriptedLooks : public nowplaying::Detector {
public:
    struct Look {
        core::Result<nowplaying::Track> result;
        std::shared_ptr<Gate> gate;  // held until opened, cancellation ignored
    };

    core::Result<nowplaying::Track> Current(const core::Context& ctx) override {
        Look look;
        {
            auto wake = wakeOnDone(ctx, mu_, cv_);
            std::unique_lock lock(mu_);
            ++started_;
            remaining_.push_back(ctx.Remaining());
            cv_.notify_all();
            // A loop that has been stopped takes nothing from the script.
            if (!waitUnless(lock, cv_, ctx, [this] { return !script_.empty(); }) || ctx.Done()) {
                if (auto err = ctx.Err()) return std::unexpected(*err);
                return core::Fail("the test scripted no look");
            }
            look = std::move(script_.front());
            script_.pop_front();
        }
        if (look.gate) look.gate->Pass();
        return look.result;
    }

    // The watcher's wait between looks.
    core::Status Wait(const core::Context& ctx, core::Clock::duration) {
        auto wake = wakeOnDone(ctx, mu_, cv_);
        std::unique_lock lock(mu_);
        ++handled_;
        cv_.notify_all();
        if (waitUnless(lock, cv_, ctx, [this] { return !script_.empty(); })) return {};
        if (auto err = ctx.Err()) {
            ++cancelledWaits_;
            cv_.notify_all();
            return std::unexpected(*err);
        }
        return core::Fail("the test scripted no further look");
    }

    // Waits until a wait between looks has ended by the watcher's stop.
    bool WaitStopped() {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, kPatience, [&] { return cancelledWaits_ > 0; });
    }

    void Push(Look look) {
        std::lock_guard lock(mu_);
        script_.push_back(std::move(look));
        cv_.notify_all();
    }

    // Waits until `n` looks have been handled (the watcher waits after each).
    bool WaitHandled(int n) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, kPatience, [&] { return handled_ >= n; });
    }
    bool WaitStarted(int n) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, kPatience, [&] { return started_ >= n; });
    }
    int Started() {
        std::lock_guard lock(mu_);
        return started_;
    }
    int Handled() {
        std::lock_guard lock(mu_);
        return handled_;
    }
    std::vector<std::optional<core::Clock::duration>> Remaining() {
        std::lock_guard lock(mu_);
        return remaining_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Look> script_;
    int started_ = 0;
    int handled_ = 0;
    int cancelledWaits_ = 0;
    std::vector<std::optional<core::Clock::duration>> remaining_;
};

class FakeAnalyzer : public audioanalysis::Analyzer {
public:
    std::expected<audioanalysis::Features, core::Error> Analyze(const core::Context& ctx) override {
        std::shared_ptr<Gate> gate;
        {
            std::lock_guard lock(mu);
            ++calls;
            remaining = ctx.Remaining();
            gate = this->gate;
        }
        if (gate) {
            if (auto passed = gate->PassUnless(ctx); !passed) return std::unexpected(passed.error());
        }
        std::lock_guard lock(mu);
        return result;
    }
    bool Available() override {
        std::lock_guard lock(mu);
        return available;
    }

    std::mutex mu;
    bool available = false;
    std::expected<audioanalysis::Features, core::Error> result = std::unexpected(core::Error::New("no sound"));
    std::shared_ptr<Gate> gate;
    int calls = 0;
    std::optional<core::Clock::duration> remaining;
};

// A model that answers with one suggestion, "after <song>", unless told to
// fail. A call can be held by its number (1 for the first).
class FakeModel : public app::ModelClient {
public:
    struct Call {
        std::string apiKey, model;
        models::TrackMetadata track;
        std::string sourceApp;
        double bpmTolerance = 0;
        std::int64_t count = 0;
        std::optional<core::Clock::duration> remaining;
    };

    core::Result<models::Analysis> Recommend(const core::Context& ctx, std::string_view apiKey,
                                             std::string_view model, const models::TrackMetadata& t,
                                             std::string_view sourceApp, double bpmTolerance,
                                             std::int64_t count) override {
        std::shared_ptr<Gate> gate;
        std::optional<core::Error> failure;
        {
            std::lock_guard lock(mu_);
            calls_.push_back({std::string(apiKey), std::string(model), t, std::string(sourceApp), bpmTolerance, count,
                              ctx.Remaining()});
            auto held = holds_.find(calls_.size());
            if (held != holds_.end()) gate = held->second;
            failure = fail_;
            cv_.notify_all();
        }
        if (gate) gate->Pass();
        models::Analysis analysis;
        analysis.PlaybackDetected = true;
        analysis.CurrentTrack.Song = "restated by the model";
        analysis.Recommendations = std::vector<models::Recommendation>{{.Song = "after " + t.Song, .Artist = "X"}};
        std::lock_guard lock(mu_);
        ++finished_;
        cv_.notify_all();
        if (failure) return std::unexpected(*failure);
        return analysis;
    }

    // Holds the n-th call until the gate opens.
    std::shared_ptr<Gate> Hold(std::size_t n) {
        std::lock_guard lock(mu_);
        auto gate = std::make_shared<Gate>();
        holds_[n] = gate;
        return gate;
    }
    void Fail(std::optional<core::Error> err) {
        std::lock_guard lock(mu_);
        fail_ = std::move(err);
    }
    // Waits until `n` calls have come in, so that a test knows which run a
    // number holds.
    bool WaitCalls(std::size_t n) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, kPatience, [&] { return calls_.size() >= n; });
    }
    bool WaitFinished(std::size_t n) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, kPatience, [&] { return finished_ >= n; });
    }
    std::vector<Call> Calls() {
        std::lock_guard lock(mu_);
        return calls_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Call> calls_;
    std::map<std::size_t, std::shared_ptr<Gate>> holds_;
    std::optional<core::Error> fail_;
    std::size_t finished_ = 0;
};

// A window that records the events it is sent, as "<event> <payload>".
class EventWindow : public shell::Window {
public:
    void Emit(std::string_view event, const core::json::Value& payload) override {
        std::lock_guard lock(mu_);
        events_.push_back({std::string(event), payload});
        cv_.notify_all();
    }
    void Show() override {}
    void Unminimise() override {}
    void SetAlwaysOnTop(bool) override {}
    void SetPosition(shell::Point) override {}
    shell::Point Position() override { return {}; }
    shell::Size GetSize() override { return {419, 538}; }
    void SetMinSize(shell::Size) override {}
    void Minimise() override {}
    void Quit() override {}
    core::Status OpenURL(std::string_view) override { return {}; }

    struct Event {
        std::string name;
        core::json::Value payload;
    };
    bool WaitFor(std::size_t n) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, kPatience, [&] { return events_.size() >= n; });
    }
    bool WaitForSummary(const std::string& entry) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, kPatience, [&] {
            for (const Event& e : events_) {
                if (summary(e) == entry) return true;
            }
            return false;
        });
    }
    std::vector<Event> Events() {
        std::lock_guard lock(mu_);
        return events_;
    }
    // Each event in a short form: the name without "zevrun:", and for a track
    // or a result the song it is about.
    std::vector<std::string> Summary() {
        std::vector<std::string> out;
        for (const Event& e : Events()) out.push_back(summary(e));
        return out;
    }

private:
    static std::string summary(const Event& e) {
        std::string name = e.name.substr(e.name.find(':') + 1);
        if (e.name == "zevrun:track-changed") name += " " + e.payload.value("song", std::string("?"));
        if (e.name == "zevrun:suggestions-ready") {
            name += " " + e.payload.value("currentTrack", core::json::Value::object()).value("song", std::string("?"));
        }
        if (e.name == "zevrun:analysis-error") name += " " + (e.payload.is_string() ? e.payload.get<std::string>() : "?");
        if (e.name == "zevrun:track-stopped" && !e.payload.is_null()) name += " " + e.payload.dump();
        return name;
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

// Settings of the test's own, with no API key from the environment.
struct ControllerSettings {
    ControllerSettings() {
        env.Set("TINKER_API_KEY", std::nullopt);
        env.Set("OPENAI_API_KEY", std::nullopt);
        auto opened = config::NewStore({dir.Path(), vault});
        EXPECT_TRUE(opened) << opened.error().Text();
        if (opened) store = std::shared_ptr<config::Store>(std::move(*opened));
    }
    TempDir dir;
    ScopedEnv env;
    std::shared_ptr<FakeVault> vault = std::make_shared<FakeVault>();
    std::shared_ptr<config::Store> store;
};

class IdleWindowMode : public windowmode::Manager {
public:
    void Start(std::function<void(bool)>) override {}
    void Stop() override {}
    void StartCompactDrag() override {}
    void Restore() override {}
    std::optional<windowmode::Bounds> SavedBoundsIfCompact() override { return std::nullopt; }
};

}  // namespace testsupport
