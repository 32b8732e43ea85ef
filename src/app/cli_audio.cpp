// zevrun analyze-audio: the suggestion pipeline's audio analysis on its own,
// so a DJ can check an Essentia set-up before a gig.

#include <charconv>
#include <cstdio>

#include "app/cli.h"
#include "audioanalysis/analyzer.h"
#include "audioanalysis/capture.h"
#include "core/json.h"
#include "music/key.h"

namespace app {

namespace {

// As in the pipeline: the recording plus 10 s for the extractor.
constexpr auto kExtractorAllowance = std::chrono::seconds(10);
// Upper bound of --seconds; the lower bound is 1, and both are checked after parsing.
constexpr int kMaxSeconds = 600;

// Formats one value with a printf format into a 64-byte buffer, so a longer result is cut short;
// snprintf follows the C locale's decimal point.
std::string number(double v, const char* format) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

}  // namespace

int AnalyzeAudio(const std::vector<std::string>& args, const CLIOutput& io) {
    auto fail = [&io](const std::string& text) {
        io.err(text + "\n");
        return 1;
    };
    // The default recording length is the capture length's count divided by 1000 and truncated, so
    // a count of 15500 gives 15.
    int seconds = static_cast<int>(audioanalysis::kCaptureLength.count() / 1000);
    bool json = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--json") {
            json = true;
        } else if (args[i] == "--seconds") {
            if (i + 1 >= args.size()) return fail("analyze-audio: --seconds needs a value");
            const std::string& text = args[++i];
            // from_chars takes no spaces or plus sign. Text such as "12s" leaves end short of the
            // string and is refused, and a value beyond int sets ec.
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
            if (ec != std::errc() || end != text.data() + text.size() || seconds < 1 || seconds > kMaxSeconds) {
                return fail("analyze-audio: --seconds takes a whole number from 1 to " + std::to_string(kMaxSeconds) +
                            ", not \"" + text + "\"");
            }
        } else {
            return fail("analyze-audio: unknown option " + args[i]);
        }
    }

    audioanalysis::Essentia essentia{std::chrono::seconds(seconds)};
    // The deadline covers the recording plus the extractor allowance: --seconds 30 gives 40 s.
    auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), std::chrono::seconds(seconds) + kExtractorAllowance);
    auto features = essentia.Analyze(ctx);
    if (!features) return fail(features.error().Text());

    const std::string camelot = music::ToCamelot(features->Key + " " + features->Scale);
    if (json) {
        core::json::Writer w(2);
        w.BeginObject();
        w.Member("bpm", features->BPM);
        w.Member("key", features->Key);
        w.Member("scale", features->Scale);
        w.Member("camelot", camelot);
        w.Member("loudness", features->Loudness);
        w.EndObject();
        // Finish can fail, and its error ends the command with status 1.
        auto text = std::move(w).Finish();
        if (!text) return fail(text.error().Text());
        io.out(*text + "\n");
        return 0;
    }
    io.out("BPM:      " + number(features->BPM, "%.1f") + "\n");
    // When ToCamelot gives an empty code, the line prints "-" instead of key and scale.
    io.out("Key:      " + (camelot.empty() ? std::string("-") : features->Key + " " + features->Scale + " (" + camelot + ")") +
           "\n");
    io.out("Loudness: " + number(features->Loudness, "%.3f") + "\n");
    return 0;
}

}  // namespace app
