// `zevrun suggest` for the playing track and `zevrun watch`: the app's
// suggestion run and its watcher, with the terminal in place of the window.

#include <chrono>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/as_json.h"
#include "app/cli.h"
#include "config/store.h"
#include "platform/env.h"
#include "platform/loopback.h"

namespace app {

namespace {

int fail(const CLIOutput& io, std::string_view text) {
    io.err(std::string(text).append("\n"));
    return 1;
}

std::string nowPlayingLine(const models::TrackMetadata& t) {
    std::string line = "Now playing: " + t.Artist + " - " + t.Song;
    if (!t.Key.empty()) line += " [" + t.Key + "]";
    return line + "\n";
}

models::TrackMetadata readTrack(const core::json::Value& v) {
    models::TrackMetadata t;
    if (v.is_object()) (void)models::Read(v, t, "");
    return t;
}

// The events of the watcher as lines on the terminal. Events come from the
// watcher and from its runs at once; each is written whole.
class TerminalWindow final : public shell::Window {
public:
    TerminalWindow(const CLIOutput& io, bool json) : io_(io), json_(json) {}

    void Emit(std::string_view event, const core::json::Value& payload) override {
        std::string text = json_ ? jsonLine(event, payload) : textLines(event, payload);
        std::lock_guard lock(mu_);
        io_.out(text);
    }
    void Show() override {}
    void Unminimise() override {}
    void SetAlwaysOnTop(bool) override {}
    void SetPosition(shell::Point) override {}
    shell::Point Position() override { return {}; }
    shell::Size GetSize() override { return {}; }
    void SetMinSize(shell::Size) override {}
    void Minimise() override {}
    void Quit() override {}
    core::Status OpenURL(std::string_view) override { return core::Fail("no browser from the terminal"); }

private:
    static std::string jsonLine(std::string_view event, const core::json::Value& payload) {
        core::json::Writer w;
        w.BeginObject();
        w.Member("event", event);
        w.Member("payload", payload);
        w.EndObject();
        auto text = std::move(w).Finish();
        return (text ? *text : std::string("{}")) + "\n";
    }

    static std::string textLines(std::string_view event, const core::json::Value& payload) {
        if (event == "zevrun:track-changed") return nowPlayingLine(readTrack(payload));
        if (event == "zevrun:track-stopped") return "Playback stopped\n";
        if (event == "zevrun:analysis-error") {
            return "Suggestions failed: " + (payload.is_string() ? payload.get<std::string>() : payload.dump()) + "\n";
        }
        if (event == "zevrun:suggestions-ready" && payload.is_object()) {
            std::optional<std::vector<models::Recommendation>> list;
            if (payload.contains("recommendations") && !payload["recommendations"].is_null()) {
                (void)core::json::Read(payload["recommendations"], list, "recommendations");
            }
            models::TrackMetadata t = readTrack(payload.value("currentTrack", core::json::Value()));
            std::string notice = payload.value("notice", std::string());
            return "Suggestions after " + t.Artist + " - " + t.Song + (notice.empty() ? "" : " (" + notice + ")") +
                   ":\n" + RecommendationRows(list);
        }
        return std::string(event) + " " + payload.dump() + "\n";
    }

    const CLIOutput& io_;
    const bool json_;
    std::mutex mu_;
};

// For the end-to-end tests only: ZEVRUN_WATCH_POLL_MS (a whole number of
// milliseconds, 1 to 3,600,000) replaces the watcher's poll interval, so a
// test can make it so long that only a signalled change explains a look.
WatchTiming watchTiming() {
    WatchTiming timing;
    auto text = platform::Getenv("ZEVRUN_WATCH_POLL_MS");
    if (!text || text->empty() || text->size() > 7) return timing;
    long long ms = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') return timing;
        ms = ms * 10 + (c - '0');
    }
    if (ms >= 1 && ms <= 3'600'000) timing.interval = std::chrono::milliseconds(ms);
    return timing;
}

core::Result<std::shared_ptr<App>> openController(WatchTiming timing = {}) {
    auto store = config::NewStore();
    if (!store) return std::unexpected(store.error());
    return App::New(std::shared_ptr<config::Store>(std::move(*store)), std::move(timing));
}

}  // namespace

core::Result<bool> JSONOption(const std::vector<std::string>& args) {
    bool json = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] != "--json") return core::Fail(args[0] + ": unknown option " + args[i]);
        json = true;
    }
    return json;
}

bool IsSuggestForPlaying(const std::vector<std::string>& args) { return JSONOption(args).has_value(); }

int SuggestForPlaying(const std::vector<std::string>& args, const CLIOutput& io) {
    auto json = JSONOption(args);
    if (!json) return fail(io, json.error().Text());
    auto controller = openController();
    if (!controller) return fail(io, controller.error().Text());
    auto result = (*controller)->SuggestTracks();
    if (!result) return fail(io, result.error().Text());
    if (*json) {
        auto text = core::json::Encode(*result, 2);
        if (!text) return fail(io, text.error().Text());
        io.out(*text + "\n");
        return 0;
    }
    io.out(nowPlayingLine(result->CurrentTrack));
    if (!result->Notice.empty()) io.out(result->Notice + "\n");
    io.out(RecommendationRows(result->Recommendations));
    return 0;
}

int Watch(const std::vector<std::string>& args, const CLIOutput& io) {
    auto json = JSONOption(args);
    if (!json) return fail(io, json.error().Text());
    auto controller = openController(watchTiming());
    if (!controller) return fail(io, controller.error().Text());
    // Caught before the first look, so Ctrl+C always ends the loop in order.
    platform::InterruptCatcher interrupts;
    (*controller)->Startup(std::make_shared<TerminalWindow>(io, *json));
    // The track is followed whatever the setting says; the runs still follow
    // it (on, and a key for the model).
    (*controller)->startNowPlayingWatcher();
    while (!interrupts.Caught()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (*controller)->stopNowPlayingWatcher();
    // Destroying the controller waits for the loop and its runs to end.
    controller->reset();
    return 0;
}

}  // namespace app
