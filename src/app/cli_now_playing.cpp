/*
 * Implements the now-playing command: it parses --json and --explain, builds one native detector
 * and prints either the current track or a report per source. Without --explain, a single Current
 * call runs under the four-second limit, and the track is printed as labelled lines or as JSON.
 * With --explain, the change listeners are set up and refreshed once, then each source is asked
 * separately, and every report is paired by name with its signal state. Any failure, JSON encoding
 * included, goes to standard error with status 1.
 */
#include "app/cli.h"

#include <chrono>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/json.h"
#include "nowplaying/native.h"

namespace app {

namespace {

// How long one look for the playing track may take, as for the app's button;
// with --explain, how long each source may take.
constexpr auto kDetectionLimit = std::chrono::seconds(4);

// A BPM of 0 is shown as "-", as is one that FormatReal cannot format.
std::string trackText(const nowplaying::Track& t) {
    return "Title:     " + t.Title + "\nArtist:    " + t.Artist + "\nAlbum:     " + t.Album + "\nGenre:     " + t.Genre +
           "\nBPM:       " + (t.BPM == 0 ? std::string("-") : core::json::FormatReal(t.BPM).value_or("-")) +
           "\nKey:       " + t.Key + "\nSource:    " + t.Source + "\nDetection: " + t.Detection + "\n";
}

// A source's report with whether it tells of changes itself or is polled.
struct Explained {
    nowplaying::Native::SourceReport report;
    nowplaying::SignalState heard;
};

// Exactly one of track and error is null, chosen by whether the source's result holds a track.
// polled is null when the source signals, and otherwise holds its reason.
void writeReport(core::json::Writer& w, const Explained& explained) {
    const auto& report = explained.report;
    w.BeginObject();
    w.Member("source", report.name);
    w.Key("track");
    if (report.result) {
        nowplaying::Write(w, *report.result);
    } else {
        w.Null();
    }
    w.Key("error");
    if (report.result) {
        w.Null();
    } else {
        w.String(report.result.error().Text());
    }
    w.Member("signals", explained.heard.signals);
    w.Key("polled");
    if (explained.heard.signals) {
        w.Null();
    } else {
        w.String(explained.heard.reason);
    }
    w.EndObject();
}

// What each source found, and whether it signals changes: its listener is
// set up once, as the watcher sets it up before its first look.
std::vector<Explained> explainSources(nowplaying::Native& detector) {
    std::vector<nowplaying::SignalState> heard;
    // When WatchChanges gives no watch, heard stays empty and every source is reported as polled
    // with "announces nothing".
    if (auto watch = detector.WatchChanges([] {})) {
        auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), kDetectionLimit);
        watch->Refresh(ctx);
        heard = watch->States();
    }
    std::vector<Explained> out;
    for (auto& report : detector.Explain(core::Context(), kDetectionLimit)) {
        nowplaying::SignalState state{report.name, false, "announces nothing"};
        // If two states carry the same source name, the last one wins.
        for (const auto& h : heard) {
            if (h.source == report.name) state = h;
        }
        out.push_back({std::move(report), std::move(state)});
    }
    return out;
}

core::Result<std::string> explanation(const std::vector<Explained>& reports, bool json) {
    if (json) {
        core::json::Writer w(2);
        w.BeginArray();
        for (const auto& report : reports) writeReport(w, report);
        w.EndArray();
        auto text = std::move(w).Finish();
        if (!text) return text;
        return *text + "\n";
    }
    std::string out;
    std::size_t n = 0;
    for (const auto& [report, heard] : reports) {
        out += std::to_string(++n) + ". " + report.name + ": ";
        if (report.result) {
            out += report.result->Artist + " - " + report.result->Title + " (" + report.result->Detection + ")";
        } else {
            out += report.result.error().Text();
        }
        // A line reads, for example, "2. name: error text [polled: reason]", numbered from 1.
        out += heard.signals ? " [signals changes]" : " [polled: " + heard.reason + "]";
        out += "\n";
    }
    return out;
}

}  // namespace

int NowPlayingCommand(const std::vector<std::string>& args, const CLIOutput& io) {
    bool json = false;
    bool explain = false;
    // Options may repeat and come in any order; anything else stops the command before any
    // detection.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--json") {
            json = true;
        } else if (args[i] == "--explain") {
            explain = true;
        } else {
            io.err("now-playing: unknown option " + args[i] + "\n");
            return 1;
        }
    }
    nowplaying::Native detector;
    core::Result<std::string> text;
    if (explain) {
        text = explanation(explainSources(detector), json);
    } else {
        auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), kDetectionLimit);
        auto track = detector.Current(ctx);
        if (!track) {
            // The chain reports only its first source's error; the per-source
            // reasons are one option away.
            io.err("no playing track detected: " + track.error().Text() +
                   "\n(\"zevrun now-playing --explain\" shows what each source found)\n");
            return 1;
        }
        // text is set on every path that reaches the check below. The trailing newline is added
        // here only for JSON, since trackText already ends with one.
        if (!json) {
            text = trackText(*track);
        } else if (text = core::json::Encode(*track, 2); text) {
            *text += "\n";
        }
    }
    if (!text) {
        io.err(text.error().Text() + "\n");
        return 1;
    }
    io.out(*text);
    return 0;
}

}  // namespace app
