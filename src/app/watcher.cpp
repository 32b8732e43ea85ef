// The watcher: one background loop that looks for the playing track, tells
// the page about new tracks and stops, and starts a suggestion run for each
// new track whose result only lands while that track is still current.

#include <algorithm>
#include <memory>
#include <utility>

#include "app/app.h"
#include "app/as_json.h"
#include "core/json.h"
#include "nowplaying/signal_latch.h"

namespace app {

void App::startNowPlayingWatcher() {
    core::Context watcher;
    {
        std::lock_guard lock(watchMu_);
        if (watchCancel_) return;
        // Its own context: the loop lives until it is stopped, whatever the
        // shell does with its own.
        auto derived = core::Context::WithCancel(core::Context());
        watcher = derived.ctx;
        watchCancel_.emplace(std::move(derived.cancel));
    }
    tasks_.Spawn([this, watcher] { watchNowPlaying(watcher); });
}

void App::stopNowPlayingWatcher() {
    std::lock_guard lock(watchMu_);
    if (watchCancel_) {
        (*watchCancel_)();
        watchCancel_.reset();
    }
    if (analysisCancel_) {
        (*analysisCancel_)();
        analysisCancel_.reset();
    }
    lastTrack_.clear();
}

void App::watchNowPlaying(const core::Context& ctx) {
    // The sources that can tell when what they see may have changed end the
    // wait between looks early; the others are still polled at the interval.
    auto latch = std::make_shared<nowplaying::SignalLatch>();
    std::unique_ptr<nowplaying::ChangeWatch> changes = nowPlaying_->WatchChanges(latch->Notifier());
    auto refresh = [&] {
        if (!changes) return;
        auto [limited, release] = core::Context::WithTimeout(ctx, timing_.lookLimit);
        changes->Refresh(limited);
    };
    refresh();
    int failures = 0;
    bool signalled = false;  // the coming look was called for by a signal
    for (;;) {
        // A signal from here on may be about something this look misses: it
        // calls for the next one.
        (void)latch->Take();
        const auto started = core::Clock::now();
        core::Result<nowplaying::Track> track = [&] {
            auto [look, release] = core::Context::WithTimeout(ctx, timing_.lookLimit);
            return nowPlaying_->Current(look);
        }();
        bool announced = false;
        if (!track) {
            // One failed look is noise; the second in a row means the music
            // stopped (announced once, however long it stays stopped).
            if (++failures >= 2) handleTrackStopped(ctx);
        } else {
            announced = handleTrackChange(ctx, *track);
            failures = 0;
        }
        refresh();
        // A signal can come before what it announces can be read (a player
        // sends its new tags a moment later, a database's commit is still
        // being written): a signalled look that found nothing new is
        // followed by one more after the gap.
        auto next = waitForNextLook(ctx, *latch, started, signalled && !announced);
        if (!next) return;
        signalled = *next;
    }
}

std::optional<bool> App::waitForNextLook(const core::Context& ctx, nowplaying::SignalLatch& latch,
                                         core::Clock::time_point started, bool again) {
    const auto gapEnd = started + timing_.signalGap;
    bool signalled = false;
    if (again) {
        auto woken = latch.WaitFor(ctx, gapEnd - core::Clock::now());
        if (!woken) return std::nullopt;
        signalled = *woken;
    } else if (timing_.wait) {
        if (!timing_.wait(ctx, timing_.interval)) return std::nullopt;
        signalled = latch.Take();
    } else {
        auto woken = latch.WaitFor(ctx, timing_.interval);
        if (!woken) return std::nullopt;
        signalled = *woken;
    }
    if (ctx.Done()) return std::nullopt;
    if (!signalled) return false;
    // One look for a burst: let it settle, and keep looks apart however
    // often the sources signal.
    const auto earliest = std::max(core::Clock::now() + timing_.settle, gapEnd);
    if (!ctx.Sleep(earliest - core::Clock::now())) return std::nullopt;
    return true;
}

void App::handleTrackStopped(const core::Context& watcher) {
    {
        std::lock_guard lock(watchMu_);
        if (watcher.Done() || lastTrack_.empty()) return;
        lastTrack_.clear();
        if (analysisCancel_) {
            (*analysisCancel_)();
            analysisCancel_.reset();
        }
    }
    emit("zevrun:track-stopped", core::json::Value(nullptr));
}

bool App::handleTrackChange(const core::Context& watcher, const nowplaying::Track& track) {
    const std::string fingerprint = trackFingerprint(track);
    if (fingerprint.empty()) return false;
    core::Context analysis;
    {
        std::lock_guard lock(watchMu_);
        // A look that ends after its watcher was stopped changes nothing:
        // the stop has already forgotten the track.
        if (watcher.Done() || fingerprint == lastTrack_) return false;
        lastTrack_ = fingerprint;
        if (analysisCancel_) (*analysisCancel_)();
        auto derived = core::Context::WithCancel(watcher);
        analysis = derived.ctx;
        analysisCancel_ = std::move(derived.cancel);
    }
    auto metadata = asJSON(metadataFromNowPlaying(track));
    emit("zevrun:track-changed", metadata ? *metadata : core::json::Value(nullptr));

    const config::Config cfg = store_->Get();
    if (!cfg.AutoSuggestTracks || store_->APIKeyForModel(cfg.AIModel).empty()) return true;
    tasks_.Spawn([this, analysis, track, fingerprint] {
        auto result = analyzeNowPlayingContext(analysis, track);
        // A run that was cancelled or overtaken by a newer track stays silent,
        // even when it finished.
        if (analysis.Done() || !isCurrentTrack(fingerprint)) return;
        if (!result) {
            emit("zevrun:analysis-error", core::json::Value(result.error().Text()));
            return;
        }
        auto payload = asJSON(*result);
        if (!payload) {
            emit("zevrun:analysis-error", core::json::Value(payload.error().Text()));
            return;
        }
        emit("zevrun:suggestions-ready", *payload);
    });
    return true;
}

bool App::isCurrentTrack(const std::string& fingerprint) {
    std::lock_guard lock(watchMu_);
    return fingerprint == lastTrack_;
}

void App::emit(std::string_view event, const core::json::Value& payload) {
    if (auto w = window()) w->Emit(event, payload);
}

}  // namespace app
