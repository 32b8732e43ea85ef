#pragma once

// The controller the page is bound to: it owns the program's parts, answers
// the page's calls and keeps the window's bounds across runs.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ai/tinker.h"
#include "app/pipeline.h"
#include "app/tasks.h"
#include "app/vision_result.h"
#include "audioanalysis/analyzer.h"
#include "buildinfo/buildinfo.h"
#include "config/store.h"
#include "models/records.h"
#include "nowplaying/track.h"
#include "shell/shell.h"
#include "update/checker.h"
#include "windowmode/manager.h"

namespace nowplaying {
class SignalLatch;
}

namespace app {

// The main window's smallest size outside compact mode.
inline constexpr shell::Size kMinimumWindowSize{342, 450};

// How the watcher paces itself. Production uses the defaults; tests shorten
// them or take over the wait between looks to step the loop themselves.
struct WatchTiming {
    // Between the end of one look and the start of the next.
    std::chrono::milliseconds interval{1500};
    // How long one look may take.
    std::chrono::milliseconds lookLimit{3000};
    // Waits `d` or until `ctx` ends; the context's error when it ended.
    // Empty: the wait until `interval` has passed or a source signals a
    // change. A test's wait is followed by the same pacing when a signal
    // came in meanwhile.
    std::function<core::Status(const core::Context& ctx, core::Clock::duration d)> wait;
    // After a signal, how long to let its burst settle before looking, so
    // one look answers them all.
    std::chrono::milliseconds settle{5};
    // The least time between the starts of two looks when signals call for
    // them: a flood of signals cannot make looks more frequent than this.
    std::chrono::milliseconds signalGap{100};
};

class App : public std::enable_shared_from_this<App> {
public:
    struct Parts {
        std::shared_ptr<config::Store> store;
        std::shared_ptr<nowplaying::Detector> nowPlaying;
        std::shared_ptr<audioanalysis::Analyzer> analyzer;
        std::shared_ptr<windowmode::Manager> windowMode;
        // Null: the real providers.
        std::shared_ptr<ModelClient> model = nullptr;
        WatchTiming watch = {};
    };

    // The controller with the program's real parts around the opened store.
    static std::shared_ptr<App> New(std::shared_ptr<config::Store> store, WatchTiming watch = {});
    // With parts of the caller's choosing (tests).
    static std::shared_ptr<App> WithParts(Parts parts);

    // Stops the watcher and waits for every background task.
    ~App();

    // Lifecycle hooks, called by the shell only.
    void Startup(std::shared_ptr<shell::Window> window);
    void DomReady(std::shared_ptr<shell::Window> window);
    void Shutdown(std::shared_ptr<shell::Window> window);

    // Bound operations.
    config::Config GetSettings();
    core::Status SaveSettings(const config::Config& cfg);
    models::AppState GetState();
    buildinfo::Info GetAppInfo();
    update::Info CheckForUpdate();
    // Starts the watcher when automatic suggestions are on.
    void StartAutoDetection();
    // One suggestion run for the track playing now.
    core::Result<VisionResult> SuggestTracks();
    void BringToFront();
    void RestoreWindow();
    void StartCompactDrag();

    // The bound operations as the shell calls them: JSON arguments in, JSON
    // result out.
    std::vector<shell::Binding> Bindings();

    // The watcher (also run on its own by `zevrun watch`): start does nothing
    // while one runs; stop cancels it and the automatic run and forgets the
    // announced track, without waiting for the loop to end.
    void startNowPlayingWatcher();
    void stopNowPlayingWatcher();

    // One suggestion run for `track`: audio measured when the analyser can,
    // then the model asked.
    core::Result<VisionResult> analyzeNowPlayingContext(const core::Context& ctx, const nowplaying::Track& track);

private:
    explicit App(Parts parts);
    std::shared_ptr<shell::Window> window() const;
    void emit(std::string_view event, const core::json::Value& payload);

    void watchNowPlaying(const core::Context& ctx);
    // The wait after the look that started at `started`: until the interval
    // has passed (with `again`, the pacing gap) or a source signals, then
    // paced. Whether a signal ended it; nullopt when the watcher was stopped.
    std::optional<bool> waitForNextLook(const core::Context& ctx, nowplaying::SignalLatch& latch,
                                        core::Clock::time_point started, bool again);
    // Both take the watcher's context: a loop that has been stopped leaves
    // the bookkeeping to the watcher that may have started since.
    void handleTrackStopped(const core::Context& watcher);
    // True when the track was announced as new.
    bool handleTrackChange(const core::Context& watcher, const nowplaying::Track& track);
    bool isCurrentTrack(const std::string& fingerprint);

    // Field order as the program's design gives it: the shell context, then
    // the parts.
    mutable std::mutex ctxMu_;  // guards ctx_ only
    std::shared_ptr<shell::Window> ctx_;
    std::shared_ptr<config::Store> store_;
    std::shared_ptr<ModelClient> tinker_;
    std::shared_ptr<nowplaying::Detector> nowPlaying_;
    std::shared_ptr<audioanalysis::Analyzer> analyzer_;
    std::shared_ptr<windowmode::Manager> windowMode_;
    update::Checker updater_;
    std::atomic<bool> windowModeStarted_{false};

    // Held only for bookkeeping: the only outside calls made under it are
    // cancel functions.
    std::mutex watchMu_;
    std::optional<core::CancelFunc> watchCancel_;
    std::optional<core::CancelFunc> analysisCancel_;
    std::string lastTrack_;

    const WatchTiming timing_;
    // Last, so it is destroyed first: the tasks use the fields above.
    Tasks tasks_;
};

// The window and shell options, the bound operations and the hooks for `app`,
// the window sized as the saved settings say.
shell::Program NewProgram(const std::shared_ptr<App>& app, const config::Config& settings);

}  // namespace app
