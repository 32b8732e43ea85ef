#pragma once

#include <windows.h>
#include <audioclient.h>

#include <chrono>
#include <string>

#include "core/context.h"
#include "core/error.h"

namespace audioanalysis {

// One poll of the loopback stream: takes at most one packet and appends it
// to `samples` (a packet flagged silent as zeros). A poll that finds nothing,
// or whose GetBuffer fails, adds nothing and is not an error.
void drainCapture(IAudioCaptureClient* client, UINT32 blockAlign, std::string& samples);

// The recording proper, on a started stream: polls every 10 ms for `length`,
// then writes the file. The caller's cancellation or deadline ends it at once
// with the context's error, and no file is written.
core::Status recordPackets(const core::Context& ctx, IAudioCaptureClient* client, std::chrono::milliseconds length,
                           const std::string& path);

}  // namespace audioanalysis
