/*
 * Checks writePCM16WAV in three ways. Its header must match hand-built bytes for two formats and
 * for no samples. Writing over an existing file must replace it completely. A path that cannot be
 * created must fail with a "create <path>: " error and leave no file behind.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "audioanalysis/wav.h"
#include "support/temp_dir.h"
#include "wav_layout.h"

namespace {

// Uses the literal's full length minus its terminator, so the NUL bytes inside the header literals
// are kept instead of ending the string.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

TEST(WavWriter, HeaderIsTheLayoutByteForByte) {
    audioanalysis::WaveFormat mono8k{1, 1, 8000, 16000, 2, 16, 0};
    struct Case {
        const char* name;
        audioanalysis::WaveFormat format;
        std::string samples;
        std::string header;
    };
    const Case cases[] = {
        {"capture format", audioanalysis::kCaptureFormat, bytes("\x01\x02\x03\x04\xfd\xfe\xff\x00"),
         bytes("RIFF\x2c\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x44\xac\0\0\x10\xb1\x02\0\x04\0\x10\0data\x08\0\0\0")},
        // Every format field comes from the record, none is fixed in the writer.
        {"other record", mono8k, bytes("\x7f\x80"),
         bytes("RIFF\x26\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0data\x02\0\0\0")},
        {"no samples", audioanalysis::kCaptureFormat, "",
         bytes("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x44\xac\0\0\x10\xb1\x02\0\x04\0\x10\0data\0\0\0\0")},
    };
    testsupport::TempDir dir;
    // Every case writes to the same path, so each case after the first also depends on the writer
    // replacing the previous file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Join("out.wav");
        ASSERT_TRUE(audioanalysis::writePCM16WAV(path, c.format, c.samples));
        ASSERT_EQ(c.header.size(), 44u);
        // ReadFile's optional is compared with a plain string, so a file that cannot be read also
        // fails the check.
        EXPECT_EQ(testsupport::ReadFile(path), c.header + c.samples);
    }
}

TEST(WavWriter, AnExistingFileIsTruncated) {
    testsupport::TempDir dir;
    const std::string path = dir.Join("sample.wav");
    ASSERT_TRUE(audioanalysis::writePCM16WAV(path, audioanalysis::kCaptureFormat, std::string(100000, '\x55')));
    ASSERT_TRUE(audioanalysis::writePCM16WAV(path, audioanalysis::kCaptureFormat, std::string(8, '\x11')));
    auto written = testsupport::ReadFile(path);
    ASSERT_TRUE(written);
    // 44 header bytes plus 8 samples: nothing from the earlier 100000-byte write may remain past
    // the new end.
    EXPECT_EQ(written->size(), 52u);
    testsupport::WavLayout layout = testsupport::ParseWav(*written);
    EXPECT_EQ(layout.problem, "");
    EXPECT_EQ(layout.data, std::string(8, '\x11'));
}

TEST(WavWriter, AFileThatCannotBeCreatedIsAnError) {
    testsupport::TempDir dir;
    const std::string path = dir.Join("missing-folder") + "/sample.wav";
    auto written = audioanalysis::writePCM16WAV(path, audioanalysis::kCaptureFormat, "abcd");
    ASSERT_FALSE(written);
    // rfind at position 0 checks only the prefix; whatever follows the colon is not fixed.
    EXPECT_EQ(written.error().Text().rfind("create " + path + ": ", 0), 0u) << written.error().Text();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(path)));
}

}  // namespace
