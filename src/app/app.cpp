/*
 * Implements the controller the page talks to and exposes its operations as named JSON bindings
 * the shell calls. Startup stores the window under ctxMu_. DomReady restores the saved position
 * and starts the window-mode manager once, and Shutdown stops the manager and watcher, then saves
 * the window's bounds. SaveSettings stops or restarts the now-playing watcher as the
 * automatic-suggestion flag and the recommendation settings change. Each binding checks its JSON
 * argument list before calling the controller and returns the answer converted through JSON
 * encoding.
 */
#include "app/app.h"

#include "app/as_json.h"
#include "config/addresses.h"
#include "core/json.h"
#include "nowplaying/native.h"

namespace app {

namespace {

// Arguments arrive as a JSON array; anything but an empty array, null or an object included, is
// refused with the operation's name in the error.
core::Status noArguments(const core::json::Value& args, std::string_view name) {
    if (!args.is_array() || !args.empty()) {
        return core::Fail(std::string(name) + " takes no arguments");
    }
    return {};
}

// A bound operation without arguments whose answer is a record.
template <class F>
shell::Binding recordOperation(std::string name, F get) {
    // The closure captures the name and the getter by value, so each binding owns its copies once
    // the list is built.
    return {name, [name, get](const core::json::Value& args) -> core::Result<core::json::Value> {
                if (auto ok = noArguments(args, name); !ok) return std::unexpected(ok.error());
                // asJSON round-trips the record through encoded text, so an encoding failure
                // becomes the operation's error.
                return asJSON(get());
            }};
}

// A bound operation without arguments or answer.
template <class F>
shell::Binding actionOperation(std::string name, F act) {
    return {name, [name, act](const core::json::Value& args) -> core::Result<core::json::Value> {
                if (auto ok = noArguments(args, name); !ok) return std::unexpected(ok.error());
                act();
                // A JSON null stands for "no answer".
                return core::json::Value(nullptr);
            }};
}

// A bound operation without arguments whose answer is a record or an error.
template <class F>
shell::Binding resultOperation(std::string name, F get) {
    return {name, [name, get](const core::json::Value& args) -> core::Result<core::json::Value> {
                if (auto ok = noArguments(args, name); !ok) return std::unexpected(ok.error());
                auto result = get();
                // The controller's error reaches the shell unchanged.
                if (!result) return std::unexpected(result.error());
                return asJSON(*result);
            }};
}

}  // namespace

App::App(Parts parts)
    : store_(std::move(parts.store)),
      tinker_(parts.model ? std::move(parts.model) : std::make_shared<TinkerModel>()),
      nowPlaying_(std::move(parts.nowPlaying)),
      analyzer_(std::move(parts.analyzer)),
      windowMode_(std::move(parts.windowMode)),
      updater_(update::New()),
      timing_(std::move(parts.watch)) {}

App::~App() {
    // Stopping before joining cancels the watcher's context and any automatic run, so JoinAll
    // waits on tasks that have been told to end.
    stopNowPlayingWatcher();
    tasks_.JoinAll();
}

std::shared_ptr<App> App::New(std::shared_ptr<config::Store> store, WatchTiming watch) {
    return WithParts(Parts{std::move(store), std::make_shared<nowplaying::Native>(),
                           std::make_shared<audioanalysis::Essentia>(), windowmode::NewManager(), nullptr,
                           std::move(watch)});
}

// The constructor is private, so std::make_shared cannot reach it; shared ownership from the start
// is what shared_from_this in Bindings needs.
std::shared_ptr<App> App::WithParts(Parts parts) { return std::shared_ptr<App>(new App(std::move(parts))); }

// Copies the pointer under ctxMu_, so callers use the window without holding the lock; it is null
// before Startup.
std::shared_ptr<shell::Window> App::window() const {
    std::lock_guard lock(ctxMu_);
    return ctx_;
}

void App::Startup(std::shared_ptr<shell::Window> window) {
    std::lock_guard lock(ctxMu_);
    // Only stores the window; nothing is shown or positioned until the page reports ready.
    ctx_ = std::move(window);
}

void App::DomReady(std::shared_ptr<shell::Window> window) {
    const config::Config cfg = store_->Get();
    // (-1, -1) means never saved; a window may well stand at (0, 0).
    if (cfg.Window.X >= 0 && cfg.Window.Y >= 0) {
        window->SetPosition({static_cast<int>(cfg.Window.X), static_cast<int>(cfg.Window.Y)});
    }
    BringToFront();
    // A reload of the page reports ready again; the manager runs once.
    if (windowModeStarted_.exchange(true)) return;
    // A weak pointer, so the manager's callback does not keep the window alive; once it is gone,
    // mode changes are ignored.
    std::weak_ptr<shell::Window> weak = window;
    windowMode_->Start([weak](bool compact) {
        auto w = weak.lock();
        if (!w) return;
        // Compact mode lowers the minimum size to zero; leaving it restores the 342 by 450 floor.
        w->SetMinSize(compact ? shell::Size{0, 0} : kMinimumWindowSize);
        w->Emit("zevrun:compact-mode", core::json::Value(compact));
    });
}

void App::Shutdown(std::shared_ptr<shell::Window>) {
    windowMode_->Stop();
    stopNowPlayingWatcher();
    config::Config cfg = store_->Get();
    auto w = window();
    if (!w) return;  // the window never started: nothing to remember
    // When the manager reports bounds saved in compact mode, those are stored instead of the
    // window's current position and size.
    if (auto compact = windowMode_->SavedBoundsIfCompact()) {
        cfg.Window = {compact->X, compact->Y, compact->Width, compact->Height};
    } else {
        const shell::Point p = w->Position();
        const shell::Size s = w->GetSize();
        cfg.Window = {p.X, p.Y, s.Width, s.Height};
    }
    // The program is ending; there is nobody left to tell.
    (void)store_->Save(cfg);
}

config::Config App::GetSettings() { return store_->Get(); }

core::Status App::SaveSettings(const config::Config& cfg) {
    // The old settings are read before saving so the comparison sees the old flag; the store is
    // reread afterwards so the decisions use what it actually kept, not the caller's copy.
    const config::Config before = store_->Get();
    if (auto saved = store_->Save(cfg); !saved) return saved;
    const config::Config after = store_->Get();
    // With suggestions off, the watcher stops and none of the restart logic runs.
    if (!after.AutoSuggestTracks) {
        stopNowPlayingWatcher();
        return {};
    }
    if (!before.AutoSuggestTracks || recommendationSettingsChanged(before, after)) {
        // The playing track counts as new at the watcher's next look: it is
        // announced again and asked for with the new settings.
        std::lock_guard lock(watchMu_);
        // Cancels an automatic run still using the old settings; this cancel call is one of the
        // outside calls watchMu_ may be held for.
        if (analysisCancel_) {
            (*analysisCancel_)();
            analysisCancel_.reset();
        }
        lastTrack_.clear();
    }
    // Reached whenever suggestions are on; start does nothing while a watcher runs, so a save that
    // changes nothing relevant keeps the current loop.
    startNowPlayingWatcher();
    return {};
}

void App::StartAutoDetection() {
    if (store_->Get().AutoSuggestTracks) startNowPlayingWatcher();
}

update::Info App::CheckForUpdate() { return updater_.Check(); }

models::AppState App::GetState() {
    const config::Config cfg = store_->Get();
    // The key is looked up for the configured model, so switching models can change availability
    // without a key being removed.
    const std::string key = store_->APIKeyForModel(cfg.AIModel);
    models::AppState state;
    state.AIAvailable = !key.empty();
    state.EssentiaAvailable = analyzer_->Available();
    if (key.empty()) {
        state.Provider = "API key required";
    } else {
        // With a key, a model id starting "gpt-" reads "OpenAI ready" and any other id "Tinker
        // ready".
        state.Provider = std::string(ai::IsOpenAIModel(cfg.AIModel) ? "OpenAI" : "Tinker") + " ready";
    }
    return state;
}

buildinfo::Info App::GetAppInfo() { return buildinfo::Current(); }

void App::BringToFront() {
    auto w = window();
    // Does nothing before Startup has stored a window; otherwise always-on-top is reasserted on
    // every call.
    if (!w) return;
    w->Show();
    w->Unminimise();
    w->SetAlwaysOnTop(true);
}

void App::RestoreWindow() {
    // The manager restores the normal mode first, then the window is raised.
    windowMode_->Restore();
    BringToFront();
}

void App::StartCompactDrag() { windowMode_->StartCompactDrag(); }

std::vector<shell::Binding> App::Bindings() {
    // The shell may outlive a call's caller; each operation keeps the
    // controller alive while it runs.
    std::shared_ptr<App> self = shared_from_this();
    std::vector<shell::Binding> ops;
    ops.push_back(recordOperation("GetSettings", [self] { return self->GetSettings(); }));
    ops.push_back({"SaveSettings", [self](const core::json::Value& args) -> core::Result<core::json::Value> {
                       if (!args.is_array() || args.size() != 1 || !args[0].is_object()) {
                           return core::Fail("SaveSettings takes one settings object");
                       }
                       // Members the page leaves out keep their current values.
                       config::Config cfg = self->GetSettings();
                       // config::Read overlays the page's object on the current settings; any
                       // invalid member fails the whole call and nothing is saved.
                       if (auto read = config::Read(args[0], cfg, ""); !read) {
                           return core::FailWrap("invalid settings", read.error());
                       }
                       if (auto saved = self->SaveSettings(cfg); !saved) return std::unexpected(saved.error());
                       return core::json::Value(nullptr);
                   }});
    ops.push_back(recordOperation("GetState", [self] { return self->GetState(); }));
    ops.push_back({"GetAppInfo", [self](const core::json::Value& args) -> core::Result<core::json::Value> {
                       if (auto ok = noArguments(args, "GetAppInfo"); !ok) return std::unexpected(ok.error());
                       auto info = asJSON(self->GetAppInfo());
                       // An encoding failure is returned as is, before any links are added.
                       if (!info) return info;
                       // The page's links come with the build's identity, so
                       // that every outside address stays in one place.
                       const config::PageLinks links = config::PageLinkAddresses();
                       (*info)["links"] = {{"help", links.Help},
                                           {"website", links.Website},
                                           {"tinkerKeys", links.TinkerKeys},
                                           {"openaiKeys", links.OpenAIKeys}};
                       return info;
                   }});
    ops.push_back(recordOperation("CheckForUpdate", [self] { return self->CheckForUpdate(); }));
    ops.push_back(actionOperation("StartAutoDetection", [self] { self->StartAutoDetection(); }));
    ops.push_back(resultOperation("SuggestTracks", [self] { return self->SuggestTracks(); }));
    ops.push_back(actionOperation("BringToFront", [self] { self->BringToFront(); }));
    ops.push_back(actionOperation("RestoreWindow", [self] { self->RestoreWindow(); }));
    ops.push_back(actionOperation("StartCompactDrag", [self] { self->StartCompactDrag(); }));
    return ops;
}

shell::Program NewProgram(const std::shared_ptr<App>& app, const config::Config& settings) {
    shell::Program program;
    // The initial size comes from the saved settings and the minimum from kMinimumWindowSize; the
    // position is applied later, in DomReady.
    shell::WindowOptions& o = program.Options;
    o.Title = "Zevrun";
    o.Width = static_cast<int>(settings.Window.Width);
    o.Height = static_cast<int>(settings.Window.Height);
    o.MinWidth = kMinimumWindowSize.Width;
    o.MinHeight = kMinimumWindowSize.Height;
    o.Resizable = false;
    o.Frameless = true;
    o.AlwaysOnTop = true;
    o.Transparent = true;
    o.Background = {25, 25, 31, 255};
    o.Zoom = 0.9;
    // The fixed id lets the shell recognise a second launch, which the SecondInstance hook answers
    // by raising this window.
    o.SingleInstanceID = "1f5a2ef4-67ee-4e35-a41e-5f541b4d7d4b";
    program.Bindings = app->Bindings();
    // Each hook holds the shared controller, so it lives as long as the program's hooks do.
    program.Hooks.Startup = [app](std::shared_ptr<shell::Window> w) { app->Startup(std::move(w)); };
    program.Hooks.DomReady = [app](std::shared_ptr<shell::Window> w) { app->DomReady(std::move(w)); };
    program.Hooks.Shutdown = [app](std::shared_ptr<shell::Window> w) { app->Shutdown(std::move(w)); };
    program.Hooks.SecondInstance = [app] { app->BringToFront(); };
    return program;
}

}  // namespace app
