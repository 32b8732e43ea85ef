#pragma once

// The controller the page is bound to: it owns the program's parts, answers
// the page's calls and keeps the window's bounds across runs.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "ai/tinker.h"
#include "audioanalysis/analyzer.h"
#include "buildinfo/buildinfo.h"
#include "config/store.h"
#include "models/records.h"
#include "nowplaying/track.h"
#include "shell/shell.h"
#include "windowmode/manager.h"

namespace app {

// The main window's smallest size outside compact mode.
inline constexpr shell::Size kMinimumWindowSize{342, 450};

class App : public std::enable_shared_from_this<App> {
public:
    struct Parts {
        std::shared_ptr<config::Store> store;
        std::shared_ptr<nowplaying::Detector> nowPlaying;
        std::shared_ptr<audioanalysis::Analyzer> analyzer;
        std::shared_ptr<windowmode::Manager> windowMode;
    };

    // The controller with the program's real parts around the opened store.
    static std::shared_ptr<App> New(std::shared_ptr<config::Store> store);
    // With parts of the caller's choosing (tests).
    static std::shared_ptr<App> WithParts(Parts parts);

    // Lifecycle hooks, called by the shell only.
    void Startup(std::shared_ptr<shell::Window> window);
    void DomReady(std::shared_ptr<shell::Window> window);
    void Shutdown(std::shared_ptr<shell::Window> window);

    // Bound operations.
    config::Config GetSettings();
    core::Status SaveSettings(const config::Config& cfg);
    models::AppState GetState();
    buildinfo::Info GetAppInfo();
    void BringToFront();
    void RestoreWindow();
    void StartCompactDrag();

    // The bound operations as the shell calls them: JSON arguments in, JSON
    // result out.
    std::vector<shell::Binding> Bindings();

private:
    explicit App(Parts parts);
    std::shared_ptr<shell::Window> window() const;

    // Field order as the program's design gives it: the shell context, then
    // the parts.
    mutable std::mutex ctxMu_;  // guards ctx_ only
    std::shared_ptr<shell::Window> ctx_;
    std::shared_ptr<config::Store> store_;
    ai::TinkerClient tinker_;
    std::shared_ptr<nowplaying::Detector> nowPlaying_;
    std::shared_ptr<audioanalysis::Analyzer> analyzer_;
    std::shared_ptr<windowmode::Manager> windowMode_;
    std::atomic<bool> windowModeStarted_{false};
};

// The window and shell options, the bound operations and the hooks for `app`,
// the window sized as the saved settings say.
shell::Program NewProgram(const std::shared_ptr<App>& app, const config::Config& settings);

}  // namespace app
