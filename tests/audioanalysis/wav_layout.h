/*
 * Parses the fixed 44-byte PCM WAV header back into its fields so tests can compare a written file
 * with the expected layout. ParseWav rejects input shorter than a header, or input without the
 * RIFF, WAVE, fmt and data tags at their fixed offsets and a 16-byte fmt chunk. It then reads each
 * field little-endian through readLE. The two length checks only record a problem: the fields and
 * data are filled in either way.
 */
#pragma once

// Reads back the WAV layout the capture writes, field by field, for checks.

#include <cstdint>
#include <string>
#include <string_view>

namespace testsupport {

struct WavLayout {
    std::string problem;  // "" when the layout is the expected one
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSec = 0;
    std::uint32_t avgBytesPerSec = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    std::string data;
};

// Builds the value from the highest byte down, so the bytes 01 02 read with size 2 give 0x0201.
// The caller must keep at + size within bytes.
inline std::uint32_t readLE(std::string_view bytes, std::size_t at, int size) {
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

inline WavLayout ParseWav(std::string_view bytes) {
    WavLayout w;
    if (bytes.size() < 44) {
        w.problem = "shorter than a header";
        return w;
    }
    if (bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE" || bytes.substr(12, 4) != "fmt " ||
        bytes.substr(36, 4) != "data" || readLE(bytes, 16, 4) != 16) {
        w.problem = "not the 44-byte RIFF/WAVE/fmt/data layout";
        return w;
    }
    w.formatTag = static_cast<std::uint16_t>(readLE(bytes, 20, 2));
    w.channels = static_cast<std::uint16_t>(readLE(bytes, 22, 2));
    w.samplesPerSec = readLE(bytes, 24, 4);
    w.avgBytesPerSec = readLE(bytes, 28, 4);
    w.blockAlign = static_cast<std::uint16_t>(readLE(bytes, 32, 2));
    w.bitsPerSample = static_cast<std::uint16_t>(readLE(bytes, 34, 2));
    const std::uint32_t dataLength = readLE(bytes, 40, 4);
    // A later failing check overwrites problem, so when both lengths are wrong only the RIFF size
    // message remains. With 8 sample bytes the file is 52 bytes long, the data length is 8 and the
    // RIFF size must be 44.
    if (dataLength != bytes.size() - 44) w.problem = "data length field disagrees with the file size";
    if (readLE(bytes, 4, 4) != dataLength + 36) w.problem = "RIFF size is not data length + 36";
    w.data = std::string(bytes.substr(44));
    return w;
}

}  // namespace testsupport
