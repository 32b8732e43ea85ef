#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/context.h"
#include "nowplaying/changes.h"

namespace nowplaying {

// Remembers that some listener said "something may have changed" until the
// watcher takes it. Any number of signals between two takes count as one.
class SignalLatch : public std::enable_shared_from_this<SignalLatch> {
public:
    // Raises the latch; cheap, never blocks for long, callable from any
    // thread.
    void Raise();
    // A Notify that raises this latch. It holds the latch alive, so a
    // listener that outlives its watcher still calls something valid.
    Notify Notifier();
    // Whether the latch was raised, lowering it.
    bool Take();
    // Waits until the latch is raised (true, left raised), `d` has passed
    // (false) or `ctx` ends (its error).
    core::Result<bool> WaitFor(const core::Context& ctx, core::Clock::duration d);

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool raised_ = false;
};

}  // namespace nowplaying
