/*
 * Parses the command line and returns the process exit status: 0 on success, 1 after an error line
 * on the error stream. No command, or --browser first, opens the settings and runs the window or
 * the browser-served page. The other commands print the version or the masked settings, ask the
 * model for tracks to follow one described by options, or pass the arguments to the watch, update,
 * now-playing and audio handlers. All output goes through the CLIOutput callbacks.
 */
#include "app/cli.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "ai/tinker.h"
#include "app/app.h"
#include "buildinfo/buildinfo.h"
#include "config/store.h"
#include "core/context.h"
#include "music/key.h"
#include "shell/browser.h"
#include "shell/shell.h"

namespace app {

namespace {

constexpr std::string_view kUsage =
    "usage: zevrun [command]\n"
    "  (no command)      start Zevrun\n"
    "  --browser [--port N]\n"
    "                    serve Zevrun's page to a browser on 127.0.0.1 (the printed address carries the\n"
    "                    run's access token); for machines without a display\n"
    "  --version         print the version and build date\n"
    "  settings [--json] print the settings file's path and the current settings (API keys masked)\n"
    "  suggest --song S --artist A [--album A] [--bpm N] [--key K] [--genre G] [--energy N] [--source APP] [--json]\n"
    "                    ask the chosen model which tracks to play after the given one\n"
    "  suggest [--json]  detect the playing track, measure it when Essentia is installed and ask the model\n"
    "  watch [--json]    follow the playing track and print each event until Ctrl+C (one JSON object a line\n"
    "                    with --json); suggestions follow when automatic suggestions are on\n"
    "  check-update [--json]\n"
    "                    ask the version server whether a newer version exists\n"
    "  now-playing [--json] [--explain]\n"
    "                    the track playing now; --explain shows what every source found\n"
    "  analyze-audio [--seconds N] [--json]\n"
    "                    record N seconds (default 15) of the system audio and measure BPM, key and\n"
    "                    loudness with the Essentia extractor\n";

// How long one suggestion may take, as in the app.
constexpr auto kSuggestionLimit = std::chrono::seconds(50);

int fail(const CLIOutput& io, std::string_view text) {
    // Adds the newline itself, so callers pass the bare message.
    io.err(std::string(text).append("\n"));
    return 1;
}

int printVersion(const CLIOutput& io) {
    buildinfo::Info info = buildinfo::Current();
    io.out("Zevrun " + info.Version + " (Build " + info.BuildDate + ")\n");
    return 0;
}

int printSettings(const std::vector<std::string>& args, const CLIOutput& io) {
    bool jsonOnly = false;
    // Options start after the command name at index 0; --json is the only one and drops the path
    // line, so the output is JSON alone.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--json") {
            jsonOnly = true;
        } else {
            return fail(io, "settings: unknown option " + args[i]);
        }
    }
    auto store = config::NewStore();
    if (!store) return fail(io, store.error().Text());
    // The settings are encoded from the masked copy with an indent of 2, so the printed API keys
    // are masked.
    auto text = core::json::Encode(config::Masked((*store)->Get()), 2);
    if (!text) return fail(io, text.error().Text());
    if (!jsonOnly) io.out("Settings file: " + (*store)->Path() + "\n");
    io.out(*text + "\n");
    return 0;
}

bool parseNumber(const std::string& text, double& out) {
    // from_chars must consume the whole text, so "12abc", " 12" and "+12" fail; "inf" and "nan"
    // parse but are refused as non-finite.
    const char* end = text.data() + text.size();
    auto result = std::from_chars(text.data(), end, out);
    return result.ec == std::errc() && result.ptr == end && std::isfinite(out);
}

bool parseInteger(const std::string& text, std::int64_t& out) {
    const char* end = text.data() + text.size();
    // The same whole-text rule; a value beyond int64 fails with result_out_of_range.
    auto result = std::from_chars(text.data(), end, out);
    return result.ec == std::errc() && result.ptr == end;
}

std::string formatBPM(double bpm) {
    // Zero means unknown and prints "-"; otherwise it is rounded to whole beats, so 127.6 prints
    // "128".
    if (bpm == 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", bpm);
    return text;
}

}  // namespace

// Ranks start at 1 and an absent list prints nothing. A row reads like "1. Song - Artist  [128
// BPM, 8A, energy 70%, score 85]"; an empty key or an energy of 0 or less shows "-", and a
// non-empty explanation follows on its own line, indented three spaces.
std::string RecommendationRows(const std::optional<std::vector<models::Recommendation>>& list) {
    std::string out;
    std::size_t rank = 0;
    for (const models::Recommendation& r : list.value_or(std::vector<models::Recommendation>{})) {
        out += std::to_string(++rank) + ". " + r.Song + " - " + r.Artist;
        out += "  [" + formatBPM(r.BPM) + " BPM, " + (r.Key.empty() ? "-" : r.Key) + ", energy " +
               (r.Energy > 0 ? std::to_string(r.Energy) + "%" : "-") + ", score " + std::to_string(r.CompatibilityScore) +
               "]\n";
        if (!r.Explanation.empty()) out += "   " + r.Explanation + "\n";
    }
    return out;
}

namespace {

std::string listText(const models::Analysis& analysis) {
    if (!analysis.PlaybackDetected) {
        // With no playback, the model's evidence is printed instead of the empty list.
        return "The model reports that nothing is playing: " + analysis.PlaybackEvidence + "\n";
    }
    return RecommendationRows(analysis.Recommendations);
}

int suggest(const std::vector<std::string>& args, const CLIOutput& io) {
    models::TrackMetadata track;
    // The track is taken exactly as the user gave it, so its confidence is full.
    track.Confidence = 100;
    std::string source;
    bool json = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--json") {
            json = true;
            continue;
        }
        // Every option but --json takes the next argument as its value; a value-taking option as
        // the last argument fails.
        if (i + 1 >= args.size()) return fail(io, "suggest: " + option + " needs a value");
        const std::string& value = args[++i];
        if (option == "--song") {
            track.Song = value;
        } else if (option == "--artist") {
            track.Artist = value;
        } else if (option == "--album") {
            track.Album = value;
        } else if (option == "--key") {
            // The key is converted to Camelot form as it is parsed.
            track.Key = music::ToCamelot(value);
        } else if (option == "--genre") {
            track.Genre = value;
        } else if (option == "--source") {
            source = value;
        } else if (option == "--bpm") {
            // Zero is accepted and prints as "-" in the rows; only negative or unparsable values
            // fail.
            if (!parseNumber(value, track.BPM) || track.BPM < 0) {
                return fail(io, "suggest: --bpm takes a number of beats per minute, not \"" + value + "\"");
            }
        } else if (option == "--energy") {
            if (!parseInteger(value, track.Energy) || track.Energy < 0 || track.Energy > 100) {
                return fail(io, "suggest: --energy takes a whole number from 0 to 100, not \"" + value + "\"");
            }
        } else {
            return fail(io, "suggest: unknown option " + option);
        }
    }
    // Checked after all options, so --song and --artist may come in any order.
    if (track.Song.empty() || track.Artist.empty()) return fail(io, "suggest: --song and --artist are required");

    auto store = config::NewStore();
    if (!store) return fail(io, store.error().Text());
    config::Config cfg = (*store)->Get();
    // A default client, so both providers' configured default endpoints.
    ai::TinkerClient client;
    // The whole request is bounded by kSuggestionLimit, 50 seconds.
    auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), kSuggestionLimit);
    // The API key is the one stored for the configured model, which also picks the request
    // dialect.
    auto analysis = client.Recommend(ctx, (*store)->APIKeyForModel(cfg.AIModel), cfg.AIModel, track, source,
                                     cfg.BPMTolerance, cfg.RecommendationCount);
    if (!analysis) return fail(io, analysis.error().Text());
    if (json) {
        auto text = core::json::Encode(*analysis, 2);
        if (!text) return fail(io, text.error().Text());
        io.out(*text + "\n");
    } else {
        io.out(listText(*analysis));
    }
    return 0;
}

// Opens the settings (a failure ends the program), builds the controller and
// runs the window, or browser mode with --browser.
int start(const std::vector<std::string>& args, const CLIOutput& io) {
    bool browser = false;
    int port = 0;
    // Parsing starts at index 0 because the first argument may itself be --browser; a trailing
    // --port without a value falls to the unknown-option branch and prints the usage.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--browser") {
            browser = true;
        } else if (args[i] == "--port" && i + 1 < args.size()) {
            const std::string& text = args[++i];
            int value = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            // The whole text must be a number from 1 to 65535; "8080x" and "0" both fail.
            if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535) {
                return fail(io, "--port: not a port number: " + text);
            }
            port = value;
        } else {
            io.err(std::string(kUsage));
            return fail(io, "unknown option " + args[i]);
        }
    }
    // Port 0 stands for "no --port given", so a port without --browser is refused.
    if (port != 0 && !browser) return fail(io, "--port needs --browser");

    auto store = config::NewStore();
    if (!store) return fail(io, store.error().Text());
    // The settings are read first because the store is moved into the controller's shared
    // ownership on the next line.
    const config::Config settings = (*store)->Get();
    auto controller = App::New(std::shared_ptr<config::Store>(std::move(*store)));
    shell::Program program = NewProgram(controller, settings);
    core::Status ran;
    if (browser) {
        shell::BrowserOptions options;
        options.Port = port;
        // The address alone on its line, for people and for scripts.
        options.Ready = [&io](const std::string& url) { io.out(url + "\n"); };
        ran = shell::RunBrowser(std::move(program), std::move(options));
    } else {
        ran = shell::Run(std::move(program));
    }
    if (!ran) return fail(io, ran.error().Text());
    return 0;
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& args, const CLIOutput& io) {
    // A first argument of --browser goes to start, which parses the whole list, that argument
    // included.
    if (args.empty() || args[0] == "--browser") return start(args, io);
    const std::string& command = args[0];
    if (command == "--version" || command == "version") return printVersion(io);
    if (command == "settings") return printSettings(args, io);
    // IsSuggestForPlaying decides which suggest form runs before the option parser sees the
    // arguments.
    if (command == "suggest" && IsSuggestForPlaying(args)) return SuggestForPlaying(args, io);
    if (command == "suggest") return suggest(args, io);
    if (command == "watch") return Watch(args, io);
    if (command == "check-update") return CheckUpdate(args, io);
    if (command == "now-playing") return NowPlayingCommand(args, io);
    if (command == "analyze-audio") return AnalyzeAudio(args, io);
    // Help goes to standard output with status 0; an unknown command prints the usage to the error
    // stream and fails.
    if (command == "--help" || command == "-h" || command == "help") {
        io.out(std::string(kUsage));
        return 0;
    }
    io.err(std::string(kUsage));
    return fail(io, "unknown command " + command);
}

}  // namespace app
