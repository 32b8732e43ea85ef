// The default sink's monitor through libpulse's asynchronous API: its main
// loop wakes on the caller's cancellation, which a blocking pa_simple_read
// could not. PipeWire's PulseAudio server answers the same calls.

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>

#include <algorithm>
#include <memory>

#include "audioanalysis/capture.h"
#include "audioanalysis/wav.h"
#include "platform/errno_text.h"
#include "platform/shared_library_linux.h"

namespace audioanalysis {

namespace {

using Clock = std::chrono::steady_clock;

// libpulse, opened on the first capture (platform/shared_library_linux.h).
struct PulseApi {
    // Each pointer has the exact type of the libpulse function it stands for, so every call
    // through Pulse() is checked against the real signature.
    decltype(&::pa_context_connect) context_connect;
    decltype(&::pa_context_disconnect) context_disconnect;
    decltype(&::pa_context_errno) context_errno;
    decltype(&::pa_context_get_state) context_get_state;
    decltype(&::pa_context_new) context_new;
    decltype(&::pa_context_unref) context_unref;
    decltype(&::pa_mainloop_dispatch) mainloop_dispatch;
    decltype(&::pa_mainloop_free) mainloop_free;
    decltype(&::pa_mainloop_get_api) mainloop_get_api;
    decltype(&::pa_mainloop_new) mainloop_new;
    decltype(&::pa_mainloop_poll) mainloop_poll;
    decltype(&::pa_mainloop_prepare) mainloop_prepare;
    decltype(&::pa_mainloop_wakeup) mainloop_wakeup;
    decltype(&::pa_stream_connect_record) stream_connect_record;
    decltype(&::pa_stream_disconnect) stream_disconnect;
    decltype(&::pa_stream_drop) stream_drop;
    decltype(&::pa_stream_get_state) stream_get_state;
    decltype(&::pa_stream_new) stream_new;
    decltype(&::pa_stream_peek) stream_peek;
    decltype(&::pa_stream_readable_size) stream_readable_size;
    decltype(&::pa_stream_unref) stream_unref;
    decltype(&::pa_strerror) strerror;

    // The binder passed in looks each exported name up and stores it in the field; a field added
    // above needs its own line here.
    void Bind(auto& bind) {
        bind(context_connect, "pa_context_connect");
        bind(context_disconnect, "pa_context_disconnect");
        bind(context_errno, "pa_context_errno");
        bind(context_get_state, "pa_context_get_state");
        bind(context_new, "pa_context_new");
        bind(context_unref, "pa_context_unref");
        bind(mainloop_dispatch, "pa_mainloop_dispatch");
        bind(mainloop_free, "pa_mainloop_free");
        bind(mainloop_get_api, "pa_mainloop_get_api");
        bind(mainloop_new, "pa_mainloop_new");
        bind(mainloop_poll, "pa_mainloop_poll");
        bind(mainloop_prepare, "pa_mainloop_prepare");
        bind(mainloop_wakeup, "pa_mainloop_wakeup");
        bind(stream_connect_record, "pa_stream_connect_record");
        bind(stream_disconnect, "pa_stream_disconnect");
        bind(stream_drop, "pa_stream_drop");
        bind(stream_get_state, "pa_stream_get_state");
        bind(stream_new, "pa_stream_new");
        bind(stream_peek, "pa_stream_peek");
        bind(stream_readable_size, "pa_stream_readable_size");
        bind(stream_unref, "pa_stream_unref");
        bind(strerror, "pa_strerror");
    }
};

// captureLoopback checks this result once before any other libpulse call; Pulse and the deleters
// below then dereference it without checking.
core::Result<const PulseApi*> OpenPulse() { return platform::OpenSharedLibrary<PulseApi>("libpulse.so.0"); }

// Only reached once captureLoopback has opened the library.
const PulseApi& Pulse() { return **OpenPulse(); }

// Deleters for the unique_ptrs in captureLoopback; the context and stream ones disconnect before
// dropping their reference, so the connection and the recording are ended, not only released.
struct LoopFree {
    void operator()(pa_mainloop* m) const { Pulse().mainloop_free(m); }
};
struct ContextFree {
    void operator()(pa_context* c) const {
        Pulse().context_disconnect(c);
        Pulse().context_unref(c);
    }
};
struct StreamFree {
    void operator()(pa_stream* s) const {
        Pulse().stream_disconnect(s);
        Pulse().stream_unref(s);
    }
};

// Pairs with pa_context_errno, which holds the connection's last failure, to turn each libpulse
// failure into readable text.
std::string paText(int error) { return platform::MessageText(Pulse().strerror(error)); }

// One round of the main loop, waiting at most `wait` for something to do.
// A cancellation of the caller's context wakes the wait at once.
bool step(pa_mainloop* loop, Clock::duration wait) {
    // A negative timeout would ask libpulse to wait without limit, so the wait is clamped at zero;
    // 100 ms becomes 100000 µs. Prepare sets the timeout, poll sleeps, dispatch runs the
    // callbacks; any negative return makes the whole step false.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(std::max(wait, Clock::duration::zero()));
    return Pulse().mainloop_prepare(loop, static_cast<int>(micros.count())) >= 0 && Pulse().mainloop_poll(loop) >= 0 &&
           Pulse().mainloop_dispatch(loop) >= 0;
}

// The longest single wait while the connection or stream settles; the state is read again after
// each round.
constexpr auto kStateWait = std::chrono::milliseconds(100);

}  // namespace

core::Status captureLoopback(const core::Context& ctx, const std::string& path, std::chrono::milliseconds length) {
    // An already cancelled call returns before libpulse is even loaded.
    if (auto err = ctx.Err()) return core::Fail(*err);
    // Fails when libpulse cannot be loaded; past this check Pulse() is used freely.
    if (auto pulse = OpenPulse(); !pulse) return core::FailWrap("start the sound server connection", pulse.error());

    // Declared in order of need; destroyed in reverse: the stream, the server
    // connection, the wake-up link to the context, then the loop.
    std::unique_ptr<pa_mainloop, LoopFree> loop(Pulse().mainloop_new());
    if (!loop) return core::Fail("start the sound server connection: out of memory");
    // The callback wakes a step blocked in mainloop_poll, so the ctx.Err() check after it ends the
    // capture at once instead of after the full wait.
    core::Subscription wake = ctx.OnDone([raw = loop.get()] { Pulse().mainloop_wakeup(raw); });

    // The context is driven by this loop's API, so its work and callbacks only run inside step.
    std::unique_ptr<pa_context, ContextFree> server(Pulse().context_new(Pulse().mainloop_get_api(loop.get()), "Zevrun"));
    if (!server) return core::Fail("start the sound server connection: out of memory");
    // PA_CONTEXT_NOAUTOSPAWN keeps libpulse from starting a server of its own, so a missing server
    // ends here as an error.
    if (Pulse().context_connect(server.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return core::Fail("connect to the sound server: " + paText(Pulse().context_errno(server.get())));
    }
    // Connecting is asynchronous: the state passes through intermediate states to READY, or to a
    // failed or terminated one that PA_CONTEXT_IS_GOOD rejects.
    while (true) {
        if (auto err = ctx.Err()) return core::Fail(*err);
        const pa_context_state_t state = Pulse().context_get_state(server.get());
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state) || !step(loop.get(), kStateWait)) {
            return core::Fail("connect to the sound server: " + paText(Pulse().context_errno(server.get())));
        }
    }

    // The server converts whatever the sink plays into this format.
    const pa_sample_spec spec{PA_SAMPLE_S16LE, kCaptureFormat.SamplesPerSec,
                              static_cast<std::uint8_t>(kCaptureFormat.Channels)};
    // A null channel map leaves the channel layout to libpulse's default for the channel count.
    std::unique_ptr<pa_stream, StreamFree> stream(Pulse().stream_new(server.get(), "system audio", &spec, nullptr));
    if (!stream) return core::Fail("record the system audio: " + paText(Pulse().context_errno(server.get())));
    // Fragments of about 10 ms, as the Windows capture polls.
    pa_buffer_attr attr{};
    // All bits set leaves the maximum buffer length to the server; fragsize is 176400 / 100 = 1764
    // bytes, 441 frames of 4 bytes.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = kCaptureFormat.AvgBytesPerSec / 100;
    // @DEFAULT_MONITOR@ names the monitor source of the default sink; PA_STREAM_ADJUST_LATENCY
    // asks the server to size its buffering after fragsize.
    if (Pulse().stream_connect_record(stream.get(), "@DEFAULT_MONITOR@", &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
        return core::Fail("record the system audio: " + paText(Pulse().context_errno(server.get())));
    }
    // The stream settles the same way the connection did, and a failed state ends the capture.
    while (true) {
        if (auto err = ctx.Err()) return core::Fail(*err);
        const pa_stream_state_t state = Pulse().stream_get_state(stream.get());
        if (state == PA_STREAM_READY) break;
        if (!PA_STREAM_IS_GOOD(state) || !step(loop.get(), kStateWait)) {
            return core::Fail("record the system audio: " + paText(Pulse().context_errno(server.get())));
        }
    }

    std::string samples;
    // Reserves whole seconds rounded up: 15000 ms gives 16 × 176400 = 2822400 bytes, so appends
    // seldom reallocate.
    samples.reserve(static_cast<std::size_t>(kCaptureFormat.AvgBytesPerSec) *
                    static_cast<std::size_t>(length.count() / 1000 + 1));
    const auto end = Clock::now() + length;
    // Each round sleeps at most until the end, then takes everything readable; cancellation is
    // checked after the step because the wake-up makes the step return early.
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        if (!step(loop.get(), end - now)) {
            return core::Fail("record the system audio: " + paText(Pulse().context_errno(server.get())));
        }
        if (auto err = ctx.Err()) return core::Fail(*err);
        if (!PA_STREAM_IS_GOOD(Pulse().stream_get_state(stream.get()))) {
            return core::Fail("record the system audio: " + paText(Pulse().context_errno(server.get())));
        }
        // Every successful peek must be followed by a drop before the next one; zero bytes means
        // the queue is empty.
        while (Pulse().stream_readable_size(stream.get()) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (Pulse().stream_peek(stream.get(), &data, &bytes) < 0 || bytes == 0) break;
            appendPacket(samples, data, bytes);  // no data: a hole in the stream
            Pulse().stream_drop(stream.get());
        }
    }
    // Recording stops here, before the samples are trimmed and written.
    stream.reset();

    // Cuts a trailing partial frame: with a BlockAlign of 4, 1766 bytes become 1764.
    samples.resize(samples.size() - samples.size() % kCaptureFormat.BlockAlign);
    // A monitor runs even when nothing plays and then delivers zeros.
    if (silent(samples)) return core::Fail(errNoSamples);
    return writePCM16WAV(path, kCaptureFormat, samples);
}

}  // namespace audioanalysis
