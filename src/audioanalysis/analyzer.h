#pragma once

// Audio analysis of the system's output by the Essentia music extractor, an
// outside program the user installs.

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace audioanalysis {

// What the extractor measured; all zero or empty on any failure.
struct Features {
    double BPM = 0;
    std::string Key;    // tonic as the extractor writes it
    std::string Scale;  // "major" or "minor"
    double Loudness = 0;

    bool operator==(const Features&) const = default;
};

class Analyzer {
public:
    virtual ~Analyzer() = default;
    // Records the system audio and measures it, within the caller's limit.
    virtual std::expected<Features, core::Error> Analyze(const core::Context& ctx) = 0;
    // Whether the analysis can run now; quick, asked afresh every time.
    virtual bool Available() = 0;
};

// Writes a recording of the system audio to the WAV path it is given.
using Recorder = std::function<core::Status(const core::Context& ctx, const std::string& wavPath)>;

class Essentia final : public Analyzer {
public:
    // Records 15 s of the system audio (captureLoopback) for each analysis.
    Essentia();
    // Records `captureLength` instead, e.g. for a short check of the set-up.
    explicit Essentia(std::chrono::milliseconds captureLength);
    // Takes its recording from `record`.
    explicit Essentia(Recorder record) : record_(std::move(record)) {}

    // Records into a private working folder, runs the extractor on the
    // recording and reads its measurements. The working folder is gone
    // when it returns, whatever the outcome.
    std::expected<Features, core::Error> Analyze(const core::Context& ctx) override;
    // True when extractorPath finds the extractor.
    bool Available() override;

private:
    Recorder record_;
};

// The measurements in the extractor's JSON output (rhythm.bpm,
// tonal.key_edma.key and .scale, lowlevel.average_loudness).
std::expected<Features, core::Error> DecodeExtractorOutput(std::string_view text);

// The most of the extractor's output an error carries: the last 1 MiB.
inline constexpr std::size_t kMaxExtractorOutput = 1 << 20;

// The extractor's path: ESSENTIA_EXTRACTOR when it resolves as a command,
// else the extractor's own names on the search path; "" when there is none.
// Searched afresh on every call, so installing it takes effect at once.
std::string extractorPath();

// Resolves a command name the way the system's command search does: a name
// with a folder part is tried where it points, a bare name in each absolute
// folder of PATH in order (never the current folder); with each extension of
// PATHEXT appended after the name itself. Only files count.
std::string resolveCommand(const std::string& name);

}  // namespace audioanalysis
