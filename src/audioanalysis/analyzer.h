#pragma once

// Audio analysis of the system's output by the Essentia music extractor, an
// outside program the user installs.

#include <expected>
#include <string>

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

class Essentia final : public Analyzer {
public:
    // True when extractorPath finds the extractor.
    std::expected<Features, core::Error> Analyze(const core::Context& ctx) override;
    bool Available() override;
};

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
