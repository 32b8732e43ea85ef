/*
 * Tests core::Context. Context::WithCancel and Context::WithTimeout derive a child from a parent
 * and return a pair of the context and its cancel function. An end, whether from cancel, a
 * deadline or the parent ending, wakes Sleep and Wait and runs OnDone callbacks, and the end is
 * reported as errCanceled or errDeadlineExceeded. Several tests run cancellation and waiting on
 * separate threads to check the shared state under races.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/context.h"

namespace {

using namespace std::chrono_literals;
using core::Context;

TEST(Context, BackgroundNeverEnds) {
    Context bg;
    EXPECT_FALSE(bg.Err());
    EXPECT_FALSE(bg.Deadline());
    // Sleep gives a true result only when the whole duration passes; a context that never ends
    // cannot cut it short.
    EXPECT_TRUE(bg.Sleep(1ms));
}

TEST(Context, CancelWakesAWaitingThreadPromptly) {
    auto [ctx, cancel] = Context::WithCancel(Context());
    std::atomic<bool> woke{false};
    std::chrono::steady_clock::time_point cancelledAt;
    std::chrono::steady_clock::time_point wokeAt;
    // The init-capture copies the context handle, and the test relies on that copy seeing the
    // cancel made through ctx in the main thread.
    std::thread waiter([&, c = ctx] {
        auto slept = c.Sleep(1h);
        wokeAt = std::chrono::steady_clock::now();
        EXPECT_FALSE(slept);
        EXPECT_TRUE(slept.error().Is(core::errCanceled));
        woke = true;
    });
    // The pause lets the waiter usually be blocked inside Sleep before cancel runs. The test then
    // measures waking a sleeping thread rather than one that finds the context already ended.
    std::this_thread::sleep_for(20ms);
    cancelledAt = std::chrono::steady_clock::now();
    cancel();
    waiter.join();
    EXPECT_TRUE(woke);
    // Generous: only a waiter that ignores cancellation sleeps on for long.
    EXPECT_LT(wokeAt - cancelledAt, 10s);
    EXPECT_EQ(ctx.Err()->Text(), "context canceled");
}

TEST(Context, DeadlineEndsWaitsAndFiresCallbacks) {
    auto [ctx, cancel] = Context::WithTimeout(Context(), 30ms);
    std::atomic<bool> fired{false};
    core::Subscription sub = ctx.OnDone([&] { fired = true; });
    core::Error err = ctx.Wait();
    EXPECT_TRUE(err.Is(core::errDeadlineExceeded));
    EXPECT_EQ(err.Text(), "context deadline exceeded");
    // The timer ends the context even when nobody waits on it.
    auto [idle, cancelIdle] = Context::WithTimeout(Context(), 10ms);
    std::atomic<bool> idleFired{false};
    core::Subscription idleSub = idle.OnDone([&] { idleFired = true; });
    for (int i = 0; i < 200 && !idleFired; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(idleFired);
    EXPECT_TRUE(fired);
}

TEST(Context, ChildrenEndWithTheirParent) {
    auto [parent, cancelParent] = Context::WithTimeout(Context(), 1h);
    auto [child, cancelChild] = Context::WithCancel(parent);
    // The grandchild asks for 2h, but its parent chain ends after 1h, so its deadline is clamped
    // to the earlier one.
    auto [grandchild, cancelGrandchild] = Context::WithTimeout(child, 2h);
    // A child never outlives its parent's deadline.
    EXPECT_EQ(grandchild.Deadline(), parent.Deadline());

    std::thread waiter([g = grandchild] { EXPECT_TRUE(g.Wait().Is(core::errCanceled)); });
    cancelParent();
    waiter.join();
    EXPECT_TRUE(child.Err()->Is(core::errCanceled));

    // Cancelling a child leaves the parent alive.
    auto [p2, c2] = Context::WithCancel(Context());
    {
        auto [ch, chCancel] = Context::WithCancel(p2);
        chCancel();
        EXPECT_TRUE(ch.Done());
    }
    EXPECT_FALSE(p2.Done());
}

TEST(Context, ParentDeadlineReachesChildAsDeadlineExceeded) {
    auto [parent, cancelParent] = Context::WithTimeout(Context(), 20ms);
    auto [child, cancelChild] = Context::WithCancel(parent);
    // The child has no deadline of its own, yet it reports errDeadlineExceeded, because it carries
    // the cause of the parent's end.
    EXPECT_TRUE(child.Wait().Is(core::errDeadlineExceeded));
}

TEST(Context, DerivedFromAnEndedContextIsEndedAtOnce) {
    auto [parent, cancelParent] = Context::WithCancel(Context());
    cancelParent();
    auto [child, cancelChild] = Context::WithTimeout(parent, 1h);
    ASSERT_TRUE(child.Err());
    EXPECT_TRUE(child.Err()->Is(core::errCanceled));
    bool ran = false;
    // ran is a plain bool read right away. OnDone on an ended context must therefore run the
    // callback on the calling thread before it returns.
    core::Subscription sub = child.OnDone([&] { ran = true; });
    EXPECT_TRUE(ran);

    // A negative timeout puts the deadline in the past, so the context is ended when created.
    auto [past, cancelPast] = Context::WithTimeout(Context(), -1s);
    EXPECT_TRUE(past.Err()->Is(core::errDeadlineExceeded));
}

TEST(Context, ScopeExitReleasesTheContext) {
    Context escaped;
    {
        // Only ctx is copied out. Leaving the block destroys the pair, and that ends the context
        // with errCanceled even though escaped still refers to it.
        auto derived = Context::WithTimeout(Context(), 1h);
        escaped = derived.ctx;
    }
    ASSERT_TRUE(escaped.Err());
    EXPECT_TRUE(escaped.Err()->Is(core::errCanceled));
}

TEST(Context, ResetSubscriptionNeverRacesWithItsCallback) {
    // A callback that is running when its subscription is reset must finish
    // before Reset returns: callers free what the callback uses right after.
    for (int round = 0; round < 200; ++round) {
        auto [ctx, cancel] = Context::WithCancel(Context());
        // Two hundred rounds give the canceller's callback many chances to overlap with Reset.
        auto counter = std::make_unique<std::atomic<int>>(0);
        core::Subscription sub = ctx.OnDone([c = counter.get()] {
            std::this_thread::yield();
            c->fetch_add(1);
        });
        std::thread canceller([&] { cancel(); });
        sub.Reset();
        // seen is read after Reset returns. If the callback ran later, the count would change
        // before join, and the check below would catch it.
        int seen = counter->load();
        canceller.join();
        EXPECT_EQ(counter->load(), seen) << "callback ran after Reset returned";
    }
}

TEST(Context, ManyWaitersAndCancellers) {
    auto [root, cancelRoot] = Context::WithCancel(Context());
    std::vector<std::thread> threads;
    std::atomic<int> ended{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, r = root, i] {
            // Timeouts of 5 to 12 ms. Even threads cancel their inner context, and odd ones wait
            // until the timeout reaches it through the parent.
            auto [ctx, cancel] = Context::WithTimeout(r, std::chrono::milliseconds(5 + i));
            auto [inner, cancelInner] = Context::WithCancel(ctx);
            if (i % 2 == 0) cancelInner();
            (void)inner.Wait();
            ++ended;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ended, 8);
    // The root is cancelled only after every join, so each wait above ended by its own cancel or
    // timeout.
    cancelRoot();
}

}  // namespace
