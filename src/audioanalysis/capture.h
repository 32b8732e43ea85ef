#pragma once

// Recording of what the computer plays: the default playback device in
// loopback (Windows) or the default sink's monitor (PulseAudio and
// PipeWire's PulseAudio server on Linux), as 44.1 kHz 16-bit stereo PCM.

#include <chrono>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace audioanalysis {

// How long the product records before each analysis.
inline constexpr std::chrono::milliseconds kCaptureLength = std::chrono::seconds(15);

// The capture collected nothing to analyse: no packet at all (Windows), or
// only zero samples (a Linux monitor delivers silence as zeros).
extern const core::Error errNoSamples;  // "no system audio samples were captured"

// Records `length` of the system's output and writes it to `path` with
// writePCM16WAV in kCaptureFormat. The caller's cancellation or deadline ends
// the recording at once with the context's error, and then no file is written.
core::Status captureLoopback(const core::Context& ctx, const std::string& path,
                             std::chrono::milliseconds length = kCaptureLength);

// Appends one packet to the sample buffer; a packet without data (marked
// silent, or a gap in the stream) becomes that many zero bytes.
void appendPacket(std::string& samples, const void* data, std::size_t bytes);

// True when there is no sample, or every sample is zero.
bool silent(std::string_view samples);

}  // namespace audioanalysis
