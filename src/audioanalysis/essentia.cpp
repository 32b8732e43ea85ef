/*
 * Finds the Essentia extractor, records the system audio and turns the extractor's JSON into
 * Features. The command search reads PATH and, on Windows, PATHEXT afresh on each call, tries the
 * candidate names in order and keeps the first that is a file. Analyze makes a working folder, has
 * the recorder write a WAV there, runs the extractor on it with an output path, then reads and
 * decodes that output. A small tree of reading structs mirrors the four JSON members wanted, each
 * with its own Read overload.
 */
#include <filesystem>
#include <string_view>
#include <vector>

#include "audioanalysis/analyzer.h"
#include "audioanalysis/capture.h"
#include "core/json.h"
#include "core/unicode.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/process_runner.h"
#include "platform/temp_folder.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace audioanalysis {

namespace {

#ifdef _WIN32
// Separator of the PATH and PATHEXT lists on this platform.
constexpr char kListSeparator = ';';
#else
constexpr char kListSeparator = ':';
#endif

// Keeps empty parts: "a::b" gives "a", "", "b", and an empty list gives one empty part, which the
// callers skip.
std::vector<std::string> splitList(std::string_view list) {
    std::vector<std::string> parts;
    for (std::size_t from = 0;;) {
        const std::size_t at = list.find(kListSeparator, from);
        parts.emplace_back(list.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) break;
        from = at + 1;
    }
    return parts;
}

// Builds the path from a u8string so the bytes are read as UTF-8 on every platform.
std::filesystem::path fsPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The error_code overload makes a missing or unreadable path give false instead of throwing.
bool isFile(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(fsPath(path), ec);
    if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) return false;
#ifndef _WIN32
    // A file the system would refuse to start is not a command here.
    if (::access(path.c_str(), X_OK) != 0) return false;
#endif
    return true;
}

bool hasFolderPart(std::string_view name) {
#ifdef _WIN32
    // A colon as the second character counts as a drive, so "C:tool" has a folder part.
    return name.find_first_of("/\\") != std::string_view::npos || (name.size() >= 2 && name[1] == ':');
#else
    return name.find('/') != std::string_view::npos;
#endif
}

// The names a command may have on disk.
std::vector<std::string> candidates(const std::string& name) {
#ifdef _WIN32
    std::vector<std::string> names;
    // With no slash, npos + 1 wraps to 0 and base is the whole name. Only a name with a dot in its
    // last part is tried as is; "tool" with PATHEXT ".EXE;.BAT" gives just "tool.EXE" and
    // "tool.BAT".
    const std::string_view base = std::string_view(name).substr(name.find_last_of("/\\") + 1);
    if (base.find('.') != std::string_view::npos) names.push_back(name);
    for (const std::string& ext : splitList(platform::Getenv("PATHEXT").value_or(""))) {
        std::string_view e = core::unicode::TrimSpace(ext);
        if (!e.empty()) names.push_back(name + std::string(e));
    }
    return names;
#else
    return {name};
#endif
}

// The first candidate that is a file, in candidates' order; "" when none is.
std::string firstFile(const std::string& name) {
    for (const std::string& candidate : candidates(name)) {
        if (isFile(candidate)) return candidate;
    }
    return "";
}

// The extractor's output, read for four members only.
struct KeyReading {
    std::string key;
    std::string scale;
};
struct TonalReading {
    KeyReading keyEDMA;
};
struct RhythmReading {
    double bpm = 0;
};
struct LowLevelReading {
    double averageLoudness = 0;
};
struct ExtractorOutput {
    RhythmReading rhythm;
    TonalReading tonal;
    LowLevelReading lowLevel;
};

// Each reading type has its own Read, naming the JSON members it takes; the outer ones bind whole
// reading structs, so decoding descends rhythm, tonal and lowlevel, then key_edma.
core::Status Read(const core::json::Value& v, KeyReading& out, std::string_view path) {
    return core::json::DecodeObject(v, path, {core::json::Bind("key", out.key), core::json::Bind("scale", out.scale)});
}
core::Status Read(const core::json::Value& v, TonalReading& out, std::string_view path) {
    return core::json::DecodeObject(v, path, {core::json::Bind("key_edma", out.keyEDMA)});
}
core::Status Read(const core::json::Value& v, RhythmReading& out, std::string_view path) {
    return core::json::DecodeObject(v, path, {core::json::Bind("bpm", out.bpm)});
}
core::Status Read(const core::json::Value& v, LowLevelReading& out, std::string_view path) {
    return core::json::DecodeObject(v, path, {core::json::Bind("average_loudness", out.averageLoudness)});
}
core::Status Read(const core::json::Value& v, ExtractorOutput& out, std::string_view path) {
    return core::json::DecodeObject(v, path,
                                    {core::json::Bind("rhythm", out.rhythm), core::json::Bind("tonal", out.tonal),
                                     core::json::Bind("lowlevel", out.lowLevel)});
}

}  // namespace

std::string resolveCommand(const std::string& name) {
    if (name.empty()) return "";
    // A name with a folder part is never looked for on PATH.
    if (hasFolderPart(name)) return firstFile(name);
    for (const std::string& folder : splitList(platform::Getenv("PATH").value_or(""))) {
        // A relative entry means the current folder, which doesn't count.
        if (folder.empty() || !fsPath(folder).is_absolute()) continue;
        if (std::string found = firstFile(platform::JoinPath(folder, name)); !found.empty()) return found;
    }
    return "";
}

// An ESSENTIA_EXTRACTOR that resolves to nothing falls through to the usual names instead of
// failing.
std::string extractorPath() {
    if (auto configured = platform::Getenv("ESSENTIA_EXTRACTOR"); configured && !configured->empty()) {
        if (std::string found = resolveCommand(*configured); !found.empty()) return found;
    }
    // Both names are tried on every system; on Windows a name without a dot only matches with a
    // PATHEXT extension.
    for (const char* name : {"essentia_streaming_extractor_music.exe", "essentia_streaming_extractor_music"}) {
        if (std::string found = resolveCommand(name); !found.empty()) return found;
    }
    return "";
}

Essentia::Essentia() : Essentia(kCaptureLength) {}

// The length is captured by value, so each Analyze of this object records the same length.
Essentia::Essentia(std::chrono::milliseconds captureLength)
    : record_([captureLength](const core::Context& ctx, const std::string& wavPath) {
          return captureLoopback(ctx, wavPath, captureLength);
      }) {}

bool Essentia::Available() { return !extractorPath().empty(); }

std::expected<Features, core::Error> Essentia::Analyze(const core::Context& ctx) {
    // Searched again here rather than trusting an earlier Available, so a removal in between fails
    // cleanly.
    const std::string extractor = extractorPath();
    if (extractor.empty()) return core::Fail("Essentia extractor is not installed");

    auto folder = platform::TempFolder::Create("zevrun-audio-");
    if (!folder) return std::unexpected(folder.error());
    const std::string sample = folder->Join("sample.wav");
    const std::string output = folder->Join("features.json");

    // A failed or cancelled recording ends the analysis before the extractor is started.
    if (auto recorded = record_(ctx, sample); !recorded) return core::FailWrap("capture system audio", recorded.error());

    // The extractor takes the input path then the output path; at most kMaxExtractorOutput of its
    // console output is kept.
    platform::ProcessRun run = platform::RunProcess(ctx, extractor, {sample, output}, kMaxExtractorOutput);
    if (!run.status) {
        const core::Error& cause = run.status.error();
        // The message carries the extractor's console output in parentheses, and the run's error
        // stays attached as the cause.
        return std::unexpected(core::Error::WithCause("run Essentia: " + cause.Text() + " (" + run.output + ")", cause));
    }

    // A run that succeeded without writing the output file fails here with the read error.
    auto text = platform::ReadFile(output);
    if (!text) return std::unexpected(text.error());
    return DecodeExtractorOutput(*text);
}

std::expected<Features, core::Error> DecodeExtractorOutput(std::string_view text) {
    ExtractorOutput decoded;
    if (auto read = core::json::Decode(text, decoded); !read) return core::FailWrap("decode Essentia output", read.error());
    // The nested readings are flattened in the order of Features' fields: BPM, Key, Scale,
    // Loudness.
    return Features{decoded.rhythm.bpm, decoded.tonal.keyEDMA.key, decoded.tonal.keyEDMA.scale,
                    decoded.lowLevel.averageLoudness};
}

}  // namespace audioanalysis
