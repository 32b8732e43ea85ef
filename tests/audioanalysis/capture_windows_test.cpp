#include <gtest/gtest.h>

#include <windows.h>
#include <audioclient.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <thread>

#include "audioanalysis/capture.h"
#include "audioanalysis/capture_windows.h"
#include "platform/env.h"
#include "platform/wide_windows.h"
#include "support/temp_dir.h"
#include "wav_layout.h"

namespace {

using namespace std::chrono_literals;

// A capture client that hands out prepared packets, one per GetBuffer.
class FakeCaptureClient final : public IAudioCaptureClient {
public:
    struct Packet {
        HRESULT result;
        UINT32 frames;
        DWORD flags;
        std::string bytes;  // empty: a null data pointer
    };
    std::deque<Packet> packets;
    std::vector<UINT32> released;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* devicePosition,
                                        UINT64* counterPosition) override {
        if (packets.empty()) return AUDCLNT_S_BUFFER_EMPTY;
        current_ = packets.front();
        packets.pop_front();
        *data = current_.bytes.empty() ? nullptr : reinterpret_cast<BYTE*>(current_.bytes.data());
        *frames = current_.frames;
        *flags = current_.flags;
        *devicePosition = 0;
        *counterPosition = 0;
        return current_.result;
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames) override {
        released.push_back(frames);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32*) override { return E_NOTIMPL; }

private:
    Packet current_;
};

TEST(DrainCapture, OnePacketPerPollSilentOnesAsZeros) {
    FakeCaptureClient client;
    client.packets = {
        {S_OK, 2, 0, "abcdefgh"},
        // Flagged silent: the data pointer is not to be read.
        {S_OK, 1, AUDCLNT_BUFFERFLAGS_SILENT, "wxyz"},
        {S_OK, 1, 0, ""},                      // no data pointer
        {S_OK, 0, 0, ""},                      // nothing in the packet
        {AUDCLNT_E_DEVICE_INVALIDATED, 1, 0, "lost"},  // a failed poll adds nothing
        {S_OK, 1, 0, "1234"},
    };
    std::string samples;
    for (int poll = 0; poll < 7; ++poll) audioanalysis::drainCapture(&client, 4, samples);
    EXPECT_EQ(samples, std::string("abcdefgh") + std::string(8, '\0') + "1234");
    // Only packets with frames are given back, each with its own count.
    EXPECT_EQ(client.released, (std::vector<UINT32>{2, 1, 1, 1}));
}

// The recording loop on a client that hands out packets as they come.
TEST(RecordPackets, WritesWhatArrivesAndNothingWhenNothingDoes) {
    testsupport::TempDir dir;
    struct Case {
        const char* name;
        std::deque<FakeCaptureClient::Packet> packets;
        std::string error;  // "" for success
        std::string data;
    };
    const Case cases[] = {
        {"packets", {{S_OK, 1, 0, "abcd"}, {S_OK, 2, AUDCLNT_BUFFERFLAGS_SILENT, ""}, {S_OK, 1, 0, "wxyz"}}, "",
         std::string("abcd") + std::string(8, '\0') + "wxyz"},
        {"no packet at all", {}, "no system audio samples were captured", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCaptureClient client;
        client.packets = c.packets;
        const std::string wav = dir.Join("sample.wav");
        std::filesystem::remove(std::filesystem::u8path(wav));
        auto recorded = audioanalysis::recordPackets(core::Context(), &client, 500ms, wav);
        if (c.error.empty()) {
            ASSERT_TRUE(recorded) << recorded.error().Text();
            testsupport::WavLayout layout = testsupport::ParseWav(testsupport::ReadFile(wav).value_or(""));
            EXPECT_EQ(layout.problem, "");
            EXPECT_EQ(layout.data, c.data);
        } else {
            ASSERT_FALSE(recorded);
            EXPECT_EQ(recorded.error().Text(), c.error);
            EXPECT_TRUE(recorded.error().Is(audioanalysis::errNoSamples));
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(wav)));
        }
    }
}

TEST(RecordPackets, CancellationEndsItAtOnceWithoutAFile) {
    testsupport::TempDir dir;
    const std::string wav = dir.Join("sample.wav");
    FakeCaptureClient client;
    client.packets = {{S_OK, 1, 0, "abcd"}};
    auto [ctx, cancel] = core::Context::WithCancel(core::Context());
    std::jthread canceller([&cancel = cancel] {
        std::this_thread::sleep_for(300ms);
        cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    auto recorded = audioanalysis::recordPackets(ctx, &client, 120s, wav);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    ASSERT_FALSE(recorded);
    EXPECT_TRUE(recorded.error().Is(core::errCanceled));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(wav)));
}

// The real device under Wine needs a sound server that the Windows suite
// cannot start itself: tests/audioanalysis/wine_capture.sh starts a private
// PulseAudio with a null sink and sets ZEVRUN_TEST_AUDIO to "tone" (a tone
// plays) or "none" (no server at all).
class WindowsCapture : public testing::Test {
protected:
    void SetUp() override {
        mode = platform::Getenv("ZEVRUN_TEST_AUDIO").value_or("");
        if (mode.empty()) GTEST_SKIP() << "needs ZEVRUN_TEST_AUDIO from tests/audioanalysis/wine_capture.sh";
    }
    void needTone() {
        if (mode != "tone") GTEST_SKIP() << "needs a tone playing (ZEVRUN_TEST_AUDIO=tone)";
    }
    // Checks a capture of the playing tone. Wine 8 opens the loopback
    // stream but has no capture client for a playback device
    // (AUDCLNT_E_WRONG_ENDPOINT_TYPE from GetService); that one error is
    // accepted as what Wine can do, any other is a failure.
    void checkToneCapture(const core::Status& captured) {
        if (!captured) {
            EXPECT_EQ(captured.error().Text(), platform::win::ErrorText(static_cast<DWORD>(AUDCLNT_E_WRONG_ENDPOINT_TYPE)));
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(wav)));
            return;
        }
        testsupport::WavLayout layout = testsupport::ParseWav(testsupport::ReadFile(wav).value_or(""));
        EXPECT_EQ(layout.problem, "");
        EXPECT_EQ(layout.formatTag, 1);
        EXPECT_EQ(layout.channels, 2);
        EXPECT_EQ(layout.samplesPerSec, 44100u);
        EXPECT_EQ(layout.avgBytesPerSec, 176400u);
        EXPECT_EQ(layout.blockAlign, 4);
        EXPECT_EQ(layout.bitsPerSample, 16);
        EXPECT_GT(layout.data.size(), 0u);
        EXPECT_FALSE(audioanalysis::silent(layout.data));
    }
    std::string mode;
    testsupport::TempDir dir;
    std::string wav = dir.Join("sample.wav");
};

TEST_F(WindowsCapture, OpensTheDefaultPlaybackDeviceInLoopback) {
    needTone();
    checkToneCapture(audioanalysis::captureLoopback(core::Context(), wav, 2s));
}

// A thread whose COM is initialised already, in either apartment, gets
// through COM's initialisation, and its COM state is the same afterwards.
TEST_F(WindowsCapture, AThreadWithCOMAlreadyInitialisedKeepsItsState) {
    needTone();
    for (DWORD model : {COINIT_MULTITHREADED, COINIT_APARTMENTTHREADED}) {
        SCOPED_TRACE(model == COINIT_MULTITHREADED ? "multithreaded" : "apartment-threaded");
        std::jthread([&] {
            ASSERT_EQ(CoInitializeEx(nullptr, model), S_OK);
            checkToneCapture(audioanalysis::captureLoopback(core::Context(), wav, 1s));
            // Still initialised in the same apartment: a second call says so.
            EXPECT_EQ(CoInitializeEx(nullptr, model), S_FALSE);
            CoUninitialize();
            CoUninitialize();
            // And now no longer initialised at all.
            EXPECT_EQ(CoInitializeEx(nullptr, model), S_OK);
            CoUninitialize();
        });
    }
}

TEST_F(WindowsCapture, WithoutASoundServerTheCOMErrorComesBack) {
    if (mode != "none") GTEST_SKIP() << "needs no sound server (ZEVRUN_TEST_AUDIO=none)";
    // On a thread of its own, whose COM state is known before and after.
    std::jthread([&] {
        auto captured = audioanalysis::captureLoopback(core::Context(), wav, 2s);
        ASSERT_FALSE(captured);
        // Wine finds no playback device then: E_NOTFOUND.
        EXPECT_EQ(captured.error().Text(), platform::win::ErrorText(static_cast<DWORD>(0x80070490)));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(wav)));
        // COM was uninitialised on the way out.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        CoUninitialize();
    });
}

}  // namespace
