/*
 * Tests system-audio recording through captureLoopback against a PulseAudio server of the test's
 * own, with PULSE_SERVER pointed at it before each test. One test plays a 48 kHz mono tone and
 * checks that the saved WAV is 44.1 kHz 16-bit stereo PCM and not silent. The other tests cover
 * nothing playing, cancellation, a deadline and an unreachable server, and each of those paths
 * must end in an error and leave no WAV file behind.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "audioanalysis/capture.h"
#include "pulse_server_linux.h"
#include "support/temp_dir.h"
#include "wav_layout.h"

namespace {

using namespace std::chrono_literals;

// Members initialise in declaration order, and wav is built from dir, so dir must stay declared
// before wav.
class LinuxCapture : public testing::Test {
protected:
    void SetUp() override {
        // An empty Problem() means the private server started; a failed ASSERT in SetUp stops the
        // test before its body runs.
        ASSERT_EQ(server.Problem(), "") << "the capture tests need their own PulseAudio server";
        // Points captureLoopback at this server rather than at any other server on the machine.
        env.Set("PULSE_SERVER", server.Address());
    }

    testsupport::PulseServer server;
    testsupport::TempDir dir;
    testsupport::ScopedEnv env;
    std::string wav = dir.Join("sample.wav");
};

TEST_F(LinuxCapture, RecordsWhatTheDefaultSinkPlaysAs44kStereo) {
    // Mono at 48 kHz: the server converts it to the capture format.
    const std::string tone = dir.Join("tone.wav");
    // The tone lasts 60 seconds, far longer than the 2-second capture, so it keeps playing for the
    // whole recording.
    ASSERT_EQ(testsupport::commandProblem({"sox", "-n", "-r", "48000", "-c", "1", tone, "synth", "60", "sine", "440"}), "");
    testsupport::Background player = server.Play(tone);
    ASSERT_TRUE(player.Running());

    ASSERT_TRUE(audioanalysis::captureLoopback(core::Context(), wav, 2s));
    auto bytes = testsupport::ReadFile(wav);
    ASSERT_TRUE(bytes);
    testsupport::WavLayout layout = testsupport::ParseWav(*bytes);
    EXPECT_EQ(layout.problem, "");
    EXPECT_EQ(layout.formatTag, 1);
    EXPECT_EQ(layout.channels, 2);
    EXPECT_EQ(layout.samplesPerSec, 44100u);
    EXPECT_EQ(layout.bitsPerSample, 16);
    EXPECT_GT(layout.data.size(), 0u);
    // A stereo 16-bit frame is 2 channels times 2 bytes, so the data must hold whole 4-byte
    // frames.
    EXPECT_EQ(layout.data.size() % 4, 0u);
    // Not more than the recording's length could hold (with room for a late start).
    EXPECT_LE(layout.data.size(), 10u * 176400u);
    EXPECT_FALSE(audioanalysis::silent(layout.data));
}

// With no sound playing, the error must be errNoSamples with this exact text, and no file may be
// written.
TEST_F(LinuxCapture, NothingPlayingMeansNoSamplesAndNoFile) {
    auto captured = audioanalysis::captureLoopback(core::Context(), wav, 1s);
    ASSERT_FALSE(captured);
    EXPECT_TRUE(captured.error().Is(audioanalysis::errNoSamples));
    EXPECT_EQ(captured.error().Text(), "no system audio samples were captured");
    EXPECT_FALSE(std::filesystem::exists(wav));
}

TEST_F(LinuxCapture, CancellationAndDeadlineEndTheRecordingAtOnce) {
    struct Case {
        const char* name;
        bool byDeadline;
    };
    // Both cases end the recording 300 ms in, one through the context's deadline and one through
    // an explicit cancel, and both go through the same checks.
    for (const Case& c : {Case{"cancel", false}, Case{"deadline", true}}) {
        SCOPED_TRACE(c.name);
        auto [ctx, cancel] = c.byDeadline ? core::Context::WithTimeout(core::Context(), 300ms)
                                          : core::Context::WithCancel(core::Context());
        std::jthread canceller;
        if (!c.byDeadline) {
            // The init-capture names the structured binding explicitly. The jthread joins when the
            // loop iteration ends, so cancel has run before the next case starts.
            canceller = std::jthread([&cancel = cancel] {
                std::this_thread::sleep_for(300ms);
                cancel();
            });
        }
        const auto start = std::chrono::steady_clock::now();
        auto captured = audioanalysis::captureLoopback(ctx, wav, 120s);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(captured);
        EXPECT_TRUE(captured.error().Is(c.byDeadline ? core::errDeadlineExceeded : core::errCanceled))
            << captured.error().Text();
        // Far less than the two minutes asked for.
        EXPECT_LT(took, 30s);
        EXPECT_FALSE(std::filesystem::exists(wav));
    }
}

// No fixture is used here. PULSE_SERVER names a socket path in an empty temporary folder, where
// nothing listens, so the connect fails and the error text must begin with the given prefix.
TEST(LinuxCaptureWithoutServer, SaysTheServerCannotBeReached) {
    testsupport::TempDir dir;
    testsupport::ScopedEnv env("PULSE_SERVER", "unix:" + dir.Join("no-server"));
    auto captured = audioanalysis::captureLoopback(core::Context(), dir.Join("sample.wav"), 1s);
    ASSERT_FALSE(captured);
    EXPECT_EQ(captured.error().Text().rfind("connect to the sound server: ", 0), 0u) << captured.error().Text();
    EXPECT_FALSE(std::filesystem::exists(dir.Join("sample.wav")));
}

}  // namespace
