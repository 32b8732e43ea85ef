// The default playback device in WASAPI loopback through the Core Audio
// interfaces. The audio engine converts the device's own mix format into the
// fixed capture format, so the file's layout never depends on the device.

#include "audioanalysis/capture_windows.h"

#include <mmdeviceapi.h>

#include "audioanalysis/capture.h"
#include "audioanalysis/wav.h"
#include "platform/wide_windows.h"

namespace audioanalysis {

namespace {

using Clock = std::chrono::steady_clock;

// CLSID of the device enumerator, {BCDE0395-E52F-467C-8E3D-C4579291692E}.
constexpr GUID kCLSID_MMDeviceEnumerator = {0xbcde0395, 0xe52f, 0x467c, {0x8e, 0x3d, 0xc4, 0x57, 0x92, 0x91, 0x69, 0x2e}};

constexpr DWORD kStreamFlags = AUDCLNT_STREAMFLAGS_LOOPBACK | 0x08000000 /* SRC_DEFAULT_QUALITY */ |
                               0x80000000 /* AUTOCONVERTPCM */;
constexpr REFERENCE_TIME kBufferDuration = 4'000'000;  // 0.4 s in units of 100 ns
constexpr DWORD kPollMillis = 10;

core::Error comError(HRESULT hr) { return core::Error::New(platform::win::ErrorText(static_cast<DWORD>(hr))); }

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() {
        if (p_ != nullptr) p_->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    T** Out() { return &p_; }
    void** OutVoid() { return reinterpret_cast<void**>(&p_); }

private:
    T* p_ = nullptr;
};

// COM's rule is one CoUninitialize for every successful CoInitializeEx, and
// S_FALSE (the thread was multithreaded already) is a success that the
// thread's COM counts: balancing it leaves the thread as it was. A thread in
// another apartment (RPC_E_CHANGED_MODE) can still make these calls; its COM
// is left alone.
class ComInit {
public:
    ComInit() = default;
    ComInit(const ComInit&) = delete;
    ComInit& operator=(const ComInit&) = delete;
    ~ComInit() {
        if (owned_) CoUninitialize();
    }
    HRESULT Start() {
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        owned_ = hr == S_OK || hr == S_FALSE;
        return owned_ || hr == RPC_E_CHANGED_MODE ? S_OK : hr;
    }

private:
    bool owned_ = false;
};

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != nullptr) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

class StreamRunning {
public:
    explicit StreamRunning(IAudioClient* client) : client_(client) {}
    ~StreamRunning() { client_->Stop(); }
    StreamRunning(const StreamRunning&) = delete;
    StreamRunning& operator=(const StreamRunning&) = delete;

private:
    IAudioClient* client_;
};

WAVEFORMATEX captureFormat() {
    WAVEFORMATEX format{};
    format.wFormatTag = kCaptureFormat.FormatTag;
    format.nChannels = kCaptureFormat.Channels;
    format.nSamplesPerSec = kCaptureFormat.SamplesPerSec;
    format.nAvgBytesPerSec = kCaptureFormat.AvgBytesPerSec;
    format.nBlockAlign = kCaptureFormat.BlockAlign;
    format.wBitsPerSample = kCaptureFormat.BitsPerSample;
    format.cbSize = kCaptureFormat.ExtraSize;
    return format;
}

}  // namespace

void drainCapture(IAudioCaptureClient* client, UINT32 blockAlign, std::string& samples) {
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    UINT64 devicePosition = 0;
    UINT64 counterPosition = 0;
    if (client->GetBuffer(&data, &frames, &flags, &devicePosition, &counterPosition) != S_OK) return;
    if (frames == 0) return;
    const bool silentPacket = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
    appendPacket(samples, silentPacket ? nullptr : data, static_cast<std::size_t>(frames) * blockAlign);
    client->ReleaseBuffer(frames);
}

core::Status recordPackets(const core::Context& ctx, IAudioCaptureClient* client, std::chrono::milliseconds length,
                           const std::string& path) {
    // The wait between polls ends at once when the caller's context does.
    Handle cancelled(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (cancelled.get() == nullptr) return std::unexpected(platform::win::LastError("create an event"));
    core::Subscription onDone = ctx.OnDone([event = cancelled.get()] { SetEvent(event); });

    std::string samples;
    samples.reserve(static_cast<std::size_t>(kCaptureFormat.AvgBytesPerSec) *
                    static_cast<std::size_t>(length.count() / 1000 + 1));
    const auto end = Clock::now() + length;
    while (Clock::now() < end) {
        if (WaitForSingleObject(cancelled.get(), kPollMillis) == WAIT_OBJECT_0) break;
        drainCapture(client, kCaptureFormat.BlockAlign, samples);
    }
    if (auto err = ctx.Err()) return core::Fail(*err);
    if (samples.empty()) return core::Fail(errNoSamples);
    return writePCM16WAV(path, kCaptureFormat, samples);
}

core::Status captureLoopback(const core::Context& ctx, const std::string& path, std::chrono::milliseconds length) {
    if (auto err = ctx.Err()) return core::Fail(*err);

    // Declared in order of acquisition, so they are released in reverse.
    ComInit com;
    if (HRESULT hr = com.Start(); hr != S_OK) return core::Fail(comError(hr));
    ComPtr<IMMDeviceEnumerator> enumerator;
    HRESULT hr = CoCreateInstance(kCLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                  enumerator.OutVoid());
    if (hr != S_OK) return core::Fail(comError(hr));
    ComPtr<IMMDevice> device;
    hr = enumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, device.Out());
    if (hr != S_OK) return core::Fail(comError(hr));
    ComPtr<IAudioClient> audio;
    hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, audio.OutVoid());
    if (hr != S_OK) return core::Fail(comError(hr));
    const WAVEFORMATEX format = captureFormat();
    hr = audio->Initialize(AUDCLNT_SHAREMODE_SHARED, kStreamFlags, kBufferDuration, 0, &format, nullptr);
    if (hr != S_OK) return core::Fail(comError(hr));
    ComPtr<IAudioCaptureClient> capture;
    hr = audio->GetService(__uuidof(IAudioCaptureClient), capture.OutVoid());
    if (hr != S_OK) return core::Fail(comError(hr));
    hr = audio->Start();
    if (hr != S_OK) return core::Fail(comError(hr));
    StreamRunning running(audio.get());
    // The file is written while the stream still runs, before the clean-up.
    return recordPackets(ctx, capture.get(), length, path);
}

}  // namespace audioanalysis
