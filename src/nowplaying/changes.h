#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"

// Hearing that the playing track may have changed, so the watcher can look
// at once instead of at its next poll. Polling stays the safety net: a source
// that cannot be heard is simply polled.
namespace nowplaying {

class Look;

// Called by a listener whenever something it watches may have changed. It
// may be called from any thread, at any rate; it must be cheap and must not
// block (the watcher coalesces bursts and paces its looks itself).
using Notify = std::function<void()>;

// One source's way of hearing about changes (a bus subscription, a folder
// watch, a window-title hook). Destroying it stops it: once the destructor
// returns, `notify` is never called again.
class ChangeListener {
public:
    virtual ~ChangeListener() = default;
    // Sets up what can be set up now and re-aims at what plays now (the
    // folder that appeared since, the window the player opened). Called on
    // the watcher's thread after every look, so it must be cheap when nothing
    // changed. Ok when the source signals from now on; otherwise why it is
    // polled.
    virtual core::Status Refresh(const core::Context& ctx, Look& look) = 0;
};

// Makes a source's listener; `notify` is what it calls on a change.
using ListenerFactory = std::function<std::unique_ptr<ChangeListener>(Notify notify)>;

// Whether one source of the chain signals or is polled, and why.
struct SignalState {
    std::string source;
    bool signals = false;
    std::string reason;  // empty when it signals
};

// Every listener of a detector, together.
class ChangeWatch {
public:
    virtual ~ChangeWatch() = default;
    // Refreshes every listener (see ChangeListener::Refresh).
    virtual void Refresh(const core::Context& ctx) = 0;
    // One entry per source of the chain, in chain order, as of the last
    // Refresh.
    virtual std::vector<SignalState> States() const = 0;
};

}  // namespace nowplaying
