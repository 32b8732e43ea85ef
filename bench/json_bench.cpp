// Reading 3 MiB of JSON that is wide (one object of many distinct member
// names), deep (nesting far past the limit, and many nests at the limit) and
// ordinary (a list of records), with the program's reader and, side by side,
// nlohmann's own DOM parser into ordered_json, which looks up each new member
// among all earlier ones. That parser's wide input is 1/8 the size: at 3 MiB
// it takes minutes. Each input is checked for its outcome first.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "core/json.h"
#include "nowplaying/virtualdj.h"

namespace {

constexpr std::size_t kSize = 3u << 20;

std::string Wide(std::size_t size) {
    std::string out = "{";
    for (std::size_t i = 0; out.size() < size; ++i) out += "\"member" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    out.back() = '}';
    return out;
}

std::string DeepPastTheLimit() { return std::string(kSize / 2, '[') + std::string(kSize / 2, ']'); }

std::string DeepAtTheLimit() {
    const std::string nest = std::string(500, '[') + std::string(500, ']');
    std::string out = "[";
    while (out.size() + nest.size() + 1 < kSize) out += nest + ",";
    out.back() = ']';
    return out;
}

std::string Ordinary() {
    const std::string record =
        R"({"song":"Ghosts 'n' Stuff","artist":"deadmau5","album":"For Lack of a Better Name","bpm":128.0,)"
        R"("key":"8A","genre":"Progressive House","energy":80,"compatibilityScore":92,)"
        R"("explanation":"Same key, same tempo, a lift in energy for the next phrase."})";
    std::string out = "[";
    while (out.size() + record.size() + 1 < kSize) out += record + ",";
    out.back() = ']';
    return out;
}

struct Input {
    std::string text;
    bool accepted;
};

const Input& WideInput() {
    static const Input in{Wide(kSize), true};
    return in;
}
const Input& WideEighthInput() {
    static const Input in{Wide(kSize / 8), true};
    return in;
}
const Input& DeepPastInput() {
    static const Input in{DeepPastTheLimit(), false};
    return in;
}
const Input& DeepAtInput() {
    static const Input in{DeepAtTheLimit(), true};
    return in;
}
const Input& OrdinaryInput() {
    static const Input in{Ordinary(), true};
    return in;
}

void BM_ReadJSON(benchmark::State& state, const Input& (*input)()) {
    const Input& in = input();
    if (core::json::Parse(in.text).has_value() != in.accepted) {
        state.SkipWithError("unexpected outcome");
        return;
    }
    for (auto _ : state) {
        auto parsed = core::json::Parse(in.text);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.text.size()));
}

void BM_NlohmannDOM(benchmark::State& state, const Input& (*input)()) {
    const Input& in = input();
    for (auto _ : state) {
        auto parsed = core::json::Value::parse(in.text, nullptr, false);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.text.size()));
}

BENCHMARK_CAPTURE(BM_ReadJSON, wide, &WideInput)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NlohmannDOM, wide_eighth, &WideEighthInput)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_ReadJSON, wide_eighth, &WideEighthInput)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadJSON, deep_past_limit, &DeepPastInput)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NlohmannDOM, deep_past_limit, &DeepPastInput)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_ReadJSON, deep_at_limit, &DeepAtInput)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NlohmannDOM, deep_at_limit, &DeepAtInput)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadJSON, ordinary, &OrdinaryInput)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NlohmannDOM, ordinary, &OrdinaryInput)->Unit(benchmark::kMillisecond);

// VirtualDJ's tag scan on a history line of 400 KB of "<" and one late ">".
void BM_VirtualDJTags(benchmark::State& state) {
    const std::string line = "#EXTVDJ:" + std::string(400000, '<') + "><a>1</a>";
    if (nowplaying::virtualDJTags(line).size() != 1) {
        state.SkipWithError("unexpected outcome");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(nowplaying::virtualDJTags(line));
}
BENCHMARK(BM_VirtualDJTags)->Unit(benchmark::kMillisecond);

}  // namespace
