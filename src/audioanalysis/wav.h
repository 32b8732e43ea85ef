#pragma once

// The WAV file the extractor reads: a 44-byte header of one "fmt " and one
// "data" chunk, then the samples as captured.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace audioanalysis {

// The fields of a PCM format record, in the order Windows' WAVEFORMATEX
// holds them.
struct WaveFormat {
    std::uint16_t FormatTag = 1;  // PCM
    std::uint16_t Channels = 2;
    std::uint32_t SamplesPerSec = 44100;
    std::uint32_t AvgBytesPerSec = 44100 * 4;
    std::uint16_t BlockAlign = 4;  // bytes per frame
    std::uint16_t BitsPerSample = 16;
    std::uint16_t ExtraSize = 0;
};

// What every capture asks the system for: 44.1 kHz, 16-bit, stereo.
inline constexpr WaveFormat kCaptureFormat{};

// Creates or truncates `path` and writes the header for `format` followed by
// `samples` unchanged. Returns the first error met ("create <path>: ...",
// "write <path>: ..."); a failed write may leave a partial file.
core::Status writePCM16WAV(const std::string& path, const WaveFormat& format, std::string_view samples);

}  // namespace audioanalysis
