/*
 * Builds a 44-byte little-endian RIFF/WAVE header from a WaveFormat and writes it to a file that
 * is created or truncated, followed by the sample bytes as given. The header fields come straight
 * from the format, and nothing checks that they agree with each other or with the samples.
 */
#include "audioanalysis/wav.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

#include "platform/errno_text.h"

namespace audioanalysis {

namespace {

// Little-endian, as every WAV header field is: 0x1234 becomes the bytes 0x34, 0x12.
void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

std::string osError(std::string_view op, const std::string& path) {
    return std::string(op) + " " + path + ": " + platform::ErrnoText(errno);
}

}  // namespace

core::Status writePCM16WAV(const std::string& path, const WaveFormat& format, std::string_view samples) {
    // The RIFF size field holds the data length + 36 in 32 bits.
    if (samples.size() > std::numeric_limits<std::uint32_t>::max() - 36u) {
        return core::Fail("write " + path + ": " + std::to_string(samples.size()) + " bytes of samples do not fit a WAV file");
    }
    const auto dataLength = static_cast<std::uint32_t>(samples.size());
    std::string header;
    header.reserve(44);
    header += "RIFF";
    // Counts everything after the first 8 bytes, which is 36 more header bytes plus the data. One
    // second of the default format is 176400 bytes, so the field is 176436.
    put32(header, dataLength + 36);
    header += "WAVE";
    header += "fmt ";
    put32(header, 16);
    put16(header, format.FormatTag);
    put16(header, format.Channels);
    put32(header, format.SamplesPerSec);
    put32(header, format.AvgBytesPerSec);
    put16(header, format.BlockAlign);
    put16(header, format.BitsPerSample);
    header += "data";
    put32(header, dataLength);

    // Cleared so that the message reports an errno set by this open or write, not a stale one.
    errno = 0;
    std::ofstream file(std::filesystem::path(std::u8string(path.begin(), path.end())),
                       std::ios::binary | std::ios::out | std::ios::trunc);
    if (!file) return core::Fail(osError("create", path));
    file.write(header.data(), static_cast<std::streamsize>(header.size()));
    file.write(samples.data(), static_cast<std::streamsize>(samples.size()));
    // Flushes before the final check so that a buffered write that fails is reported here and not
    // lost in the destructor.
    file.flush();
    if (!file) return core::Fail(osError("write", path));
    return {};
}

}  // namespace audioanalysis
