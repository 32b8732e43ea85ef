#pragma once

#include <windows.h>
#include <audioclient.h>

#include <string>

namespace audioanalysis {

// One poll of the loopback stream: takes at most one packet and appends it
// to `samples` (a packet flagged silent as zeros). A poll that finds nothing,
// or whose GetBuffer fails, adds nothing and is not an error.
void drainCapture(IAudioCaptureClient* client, UINT32 blockAlign, std::string& samples);

}  // namespace audioanalysis
