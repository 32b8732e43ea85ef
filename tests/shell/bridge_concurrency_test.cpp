#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "shell/bridge.h"

namespace {

using namespace std::chrono_literals;
using core::json::Value;

TEST(BridgeConcurrency, TwentyOverlappingSlowCallsRunTogetherAndAllSettle) {
    constexpr int kCalls = 20;
    std::mutex mu;
    std::condition_variable changed;
    int running = 0;
    int peak = 0;
    std::set<std::thread::id> threads;
    const auto caller = std::this_thread::get_id();

    // Each call waits until all of them are running at once (or gives up
    // after 10 s), so calls run one after another show up as a low peak.
    shell::Operation slow = [&](const Value& args) -> core::Result<Value> {
        std::unique_lock lock(mu);
        threads.insert(std::this_thread::get_id());
        peak = std::max(peak, ++running);
        changed.notify_all();
        changed.wait_for(lock, 10s, [&] { return peak >= kCalls; });
        --running;
        return args[0];
    };

    std::vector<std::string> replies;
    // Replies come from the workers, never from inside Dispatch on the caller.
    std::atomic<bool> repliedOnCaller{false};
    {
        shell::Bridge bridge({{"Slow", slow}});
        for (int i = 0; i < kCalls; ++i) {
            bridge.Dispatch(R"({"id":)" + std::to_string(i) + R"(,"method":"Slow","params":[)" + std::to_string(i * 10) + "]}",
                            [&](std::string reply) {
                                if (std::this_thread::get_id() == caller) repliedOnCaller = true;
                                std::lock_guard lock(mu);
                                replies.push_back(std::move(reply));
                            });
        }
    }  // the destructor waits for every call

    EXPECT_EQ(peak, kCalls);
    EXPECT_FALSE(threads.contains(caller));
    ASSERT_EQ(replies.size(), static_cast<std::size_t>(kCalls));
    std::set<int> ids;
    for (const auto& text : replies) {
        Value reply = Value::parse(text);
        int id = reply["id"].get<int>();
        ids.insert(id);
        EXPECT_EQ(reply["result"], id * 10);
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kCalls));
    EXPECT_FALSE(repliedOnCaller.load());
}

TEST(BridgeConcurrency, DestroyingWaitsForCallsStillRunning) {
    std::atomic<bool> finished{false};
    std::atomic<bool> replied{false};
    {
        shell::Bridge bridge({{"Slow", [&](const Value&) -> core::Result<Value> {
                                   std::this_thread::sleep_for(200ms);
                                   finished = true;
                                   return nullptr;
                               }}});
        bridge.Dispatch(R"({"id":1,"method":"Slow","params":[]})", [&](std::string) { replied = true; });
    }
    EXPECT_TRUE(finished.load());
    EXPECT_TRUE(replied.load());
}

TEST(BridgeConcurrency, AReplyHandlerMayEndTheBridge) {
    // Quitting from the page ends the shell from inside a reply: the bridge
    // is then destroyed on one of its own workers.
    std::mutex mu;
    std::condition_variable done;
    bool destroyed = false;
    auto* bridge = new shell::Bridge({{"Quit", [](const Value&) -> core::Result<Value> { return nullptr; }}});
    bridge->Dispatch(R"({"id":1,"method":"Quit","params":[]})", [&](std::string) {
        delete bridge;
        std::lock_guard lock(mu);
        destroyed = true;
        done.notify_all();
    });
    std::unique_lock lock(mu);
    EXPECT_TRUE(done.wait_for(lock, 10s, [&] { return destroyed; }));
}

}  // namespace
