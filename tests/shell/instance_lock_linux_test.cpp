/*
 * Tests shell::InstanceLock, the per-id single-instance lock. The first Acquire for an id becomes
 * Primary with a listening socket. A later Acquire of the same id gets through only when the
 * primary accepts it with AcceptOne; it then returns Secondary with Listening() of -1. If nobody
 * accepts, the later Acquire fails at its context's deadline. The name is released when the
 * primary lock is destroyed, but not when it is merely moved. AcquireWithin supplies that
 * deadline.
 */
#include "shell/instance_lock_linux.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using shell::InstanceLock;
using namespace std::chrono_literals;

// Ids of their own, so parallel runs and other tests never meet.
std::string UniqueID(std::string_view what) {
    // pid keeps parallel test processes apart and the counter keeps ids within one process apart,
    // e.g. "test-second-4242-0", then "test-second-4242-1".
    static std::atomic<int> counter{0};
    return "test-" + std::string(what) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

core::Result<InstanceLock> AcquireWithin(std::string_view id, std::chrono::milliseconds limit) {
    // The timeout bounds how long Acquire may wait for a running instance to answer.
    auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), limit);
    return InstanceLock::Acquire(ctx, id);
}

TEST(InstanceLock, SecondLaunchTellsTheRunningOneAndEnds) {
    const std::string id = UniqueID("second");
    auto first = AcquireWithin(id, 2s);
    ASSERT_TRUE(first.has_value()) << first.error().Text();
    ASSERT_EQ(first->GetRole(), InstanceLock::Role::Primary);
    ASSERT_GE(first->Listening(), 0);

    // The running instance's loop: wait for the socket, then accept.
    std::atomic<int> told{0};
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        while (!stop) {
            // The 20 ms poll timeout makes the loop look at stop at least that often, so join
            // returns soon after stop is set.
            pollfd p{first->Listening(), POLLIN, 0};
            if (::poll(&p, 1, 20) > 0 && first->AcceptOne()) ++told;
        }
    });

    for (int launch = 1; launch <= 2; ++launch) {
        // Each launch waits until the loop's AcceptOne has taken its connection, hence told
        // reaches 2.
        auto second = AcquireWithin(id, 5s);
        ASSERT_TRUE(second.has_value()) << second.error().Text();
        EXPECT_EQ(second->GetRole(), InstanceLock::Role::Secondary);
        EXPECT_EQ(second->Listening(), -1);
    }
    stop = true;
    loop.join();
    EXPECT_EQ(told.load(), 2);

    // Another id is another program.
    auto other = AcquireWithin(UniqueID("other"), 2s);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->GetRole(), InstanceLock::Role::Primary);
}

TEST(InstanceLock, TheNameIsFreeAgainOnceTheHolderEnds) {
    const std::string id = UniqueID("free");
    {
        auto first = AcquireWithin(id, 2s);
        ASSERT_TRUE(first.has_value());
        ASSERT_EQ(first->GetRole(), InstanceLock::Role::Primary);
        InstanceLock moved = std::move(*first);  // the moved-from lock must not free the name
        // Reassigning first destroys what the move left in it; the name must stay held by moved.
        first = AcquireWithin(UniqueID("unused"), 2s);
        // Only 300 ms, since no loop accepts and this call can end only at its deadline.
        auto second = AcquireWithin(id, 300ms);
        EXPECT_FALSE(second.has_value());  // held, and nobody answers
    }
    // moved was destroyed with the block, so a fresh Acquire becomes Primary again.
    auto next = AcquireWithin(id, 2s);
    ASSERT_TRUE(next.has_value()) << next.error().Text();
    EXPECT_EQ(next->GetRole(), InstanceLock::Role::Primary);
}

TEST(InstanceLock, ARunningInstanceThatNeverAnswersEndsTheWaitAtTheDeadline) {
    const std::string id = UniqueID("silent");
    auto first = AcquireWithin(id, 2s);
    ASSERT_TRUE(first.has_value());

    auto started = std::chrono::steady_clock::now();
    auto second = AcquireWithin(id, 500ms);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().Text(), "the running instance did not answer: context deadline exceeded");
    EXPECT_TRUE(second.error().Is(core::errDeadlineExceeded));
    // A loose bound against the 500 ms deadline: the wait must end near it, not hang.
    EXPECT_LT(took, 5s);
}

}  // namespace
