// parseAnalysis on replies built to make a plain salvage quadratic, and on an
// ordinary one. Each input is checked for the expected outcome first, so a
// fast wrong answer does not pass for a fast one.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "ai/salvage.h"

namespace {

// Each input is built to at most this many bytes (3 MiB, 3145728), so their bytes-per-second
// figures compare.
constexpr std::size_t kSize = 3u << 20;

// Appends whole copies of `piece` while the next one still fits, so the result never passes `size`
// and falls short of it by less than one piece; "ab" to size 5 gives "abab".
std::string RepeatTo(std::string_view piece, std::size_t size) {
    std::string out;
    out.reserve(size + piece.size());
    while (out.size() + piece.size() <= size) out += piece;
    return out;
}

// Nested `open` until the text nearly fills kSize, then `inner` and the braces
// that close every level.
std::string Nested(std::string_view open, std::string_view inner) {
    // Each level costs `open` plus one closing brace, so levels * (open + 1) + inner stays within
    // kSize; for `{"a":` (5 bytes) and "1" that is (3145728 - 1) / 6 = 524287 levels, 3145723
    // bytes in all.
    const std::size_t levels = (kSize - inner.size()) / (open.size() + 1);
    std::string out = RepeatTo(open, levels * open.size());
    out += inner;
    out.append(levels, '}');
    return out;
}

// An answer parseAnalysis accepts; its explanation holds braces and escaped quotes inside a
// string, which a scan must not take for structure.
constexpr std::string_view kAnswer =
    R"({"playbackDetected":true,"playbackEvidence":"media session reports Playing",)"
    R"("currentTrack":{"song":"Strobe","artist":"deadmau5","bpm":128,"key":"8A","energy":80,"confidence":90},)"
    R"("recommendations":[{"song":"Ghosts","artist":"deadmau5","bpm":128,"key":"9A","energy":85,)"
    R"("compatibilityScore":92,"explanation":"same key family {harmonic} \"lift\""},)"
    R"({"song":"Faxing Berlin","artist":"deadmau5","bpm":126,"key":"8A","energy":78,)"
    R"("compatibilityScore":88,"explanation":"keeps the groove"}]})";

// `accepted` is what parseAnalysis must return for `text`, checked before timing.
struct Input {
    std::string text;
    bool accepted;
};

// No brace ever closes, so no candidate can parse.
const Input& OnlyOpenBraces() {
    static const Input in{std::string(kSize, '{'), false};
    return in;
}

const Input& NestedRejectedObjects() {
    // Every level sets playbackDetected to a string, so no level reads as an analysis, though each
    // holds a recommendation list.
    static const Input in{Nested(R"({"playbackDetected":"x","recommendations":[],"n":)", "1"), false};
    return in;
}

const Input& NestedUnknownMembers() {
    // Every level has only a member no record reads, so none carries a recommendation list.
    static const Input in{Nested(R"({"a":)", "1"), false};
    return in;
}

const Input& SiblingRejectedObjects() {
    // Objects side by side rather than nested, each well formed but with playbackDetected of the
    // wrong kind.
    static const Input in{RepeatTo(R"({"playbackDetected":"x","recommendations":[]} )", kSize), false};
    return in;
}

const Input& BracesInsideStrings() {
    // One object whose only member is a long string full of escaped braces and quotes; the member
    // names no field, so the reply is rejected. The 8 bytes left out are the text around the
    // repeats.
    static const Input in{"{\"x\":\"" + RepeatTo("{\\\"a\\\":{\\\"", kSize - 8) + "\"}", false};
    return in;
}

const Input& AnswerAfterNoise() {
    static const Input in{
        RepeatTo("Some {prose} with \"quotes {\" and {\"partial\": [1, 2, {\"x\": } braces. ", kSize - kAnswer.size()) +
            std::string(kAnswer),
        true};
    return in;
}

std::string ManyKeys() {
    std::string out = R"({"recommendations":[{"song":"a"}])";
    // The loop stops 32 bytes short so the last member and the closing brace still fit; the result
    // is one accepted object with a very large number of distinct keys.
    for (int i = 0; out.size() < kSize - 32; ++i) {
        out += ",\"k" + std::to_string(i) + "\":{\"v\":" + std::to_string(i) + "}";
    }
    return out + "}";
}

const Input& AnswerWithManyKeys() {
    static const Input in{ManyKeys(), true};
    return in;
}

const Input& NormalReply() {
    // The answer in prose and a code fence, as a model's text usually comes.
    static const Input in{"Here is the analysis:\n```json\n" + std::string(kAnswer) + "\n```\n", true};
    return in;
}

void BM_ParseAnalysis(benchmark::State& state, const Input& (*make)()) {
    const Input& input = make();
    // On a mismatch the run is marked as an error and nothing is timed.
    if (ai::parseAnalysis(input.text).has_value() != input.accepted) {
        state.SkipWithError("unexpected outcome");
        return;
    }
    for (auto _ : state) {
        auto result = ai::parseAnalysis(input.text);
        benchmark::DoNotOptimize(result);
    }
    // Both sides are made int64 before multiplying, giving bytes per second from iterations times
    // input size.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(input.text.size()));
}

}  // namespace

BENCHMARK_CAPTURE(BM_ParseAnalysis, only_open_braces, &OnlyOpenBraces)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseAnalysis, nested_rejected_objects, &NestedRejectedObjects)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseAnalysis, nested_unknown_members, &NestedUnknownMembers)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseAnalysis, sibling_rejected_objects, &SiblingRejectedObjects)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseAnalysis, braces_inside_strings, &BracesInsideStrings)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseAnalysis, answer_after_noise, &AnswerAfterNoise)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseAnalysis, answer_with_many_keys, &AnswerWithManyKeys)->Unit(benchmark::kMillisecond);
// The only small input, so it is reported in microseconds.
BENCHMARK_CAPTURE(BM_ParseAnalysis, normal_reply, &NormalReply)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
