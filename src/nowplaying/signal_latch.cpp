/*
 * Remembers one raised signal between takes, shared by any number of raising threads and one
 * watcher. A single mutex guards the flag, and the condition variable wakes a waiter when the flag
 * is raised or its context ends.
 */
#include "nowplaying/signal_latch.h"

#include <utility>

namespace nowplaying {

void SignalLatch::Raise() {
    {
        std::lock_guard lock(mu_);
        // Already raised: the waiter was woken before, so no further notify is needed.
        if (raised_) return;
        raised_ = true;
    }
    // Notified after the lock is released, so a woken waiter does not block on the mutex.
    cv_.notify_all();
}

Notify SignalLatch::Notifier() {
    // shared_from_this needs the latch to be owned by a shared_ptr.
    return [self = shared_from_this()] { self->Raise(); };
}

bool SignalLatch::Take() {
    std::lock_guard lock(mu_);
    return std::exchange(raised_, false);
}

core::Result<bool> SignalLatch::WaitFor(const core::Context& ctx, core::Clock::duration d) {
    const auto until = core::Clock::now() + d;
    // Subscribed before the lock is taken: an ended context calls back at
    // once, on this thread.
    core::Subscription wake = ctx.OnDone([this] {
        std::lock_guard lock(mu_);
        cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    for (;;) {
        if (auto err = ctx.Err()) return std::unexpected(*err);
        if (raised_) return true;
        if (cv_.wait_until(lock, until) == std::cv_status::timeout) {
            if (auto err = ctx.Err()) return std::unexpected(*err);
            return raised_;
        }
    }
}

}  // namespace nowplaying
