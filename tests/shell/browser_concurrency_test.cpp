#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "core/json.h"
#include "platform/http.h"
#include "support/browser_server.h"
#include "support/raw_client.h"

namespace {

using namespace std::chrono_literals;
using core::json::Value;
using testsupport::BrowserServer;

TEST(BrowserModeConcurrency, ASlowOperationDoesNotHoldUpOtherRequests) {
    BrowserServer server;
    std::optional<platform::http::Response> slow;
    std::thread waiter([&] { slow = server.Post("Wait", "[]"); });
    // The quick call goes out only once Wait runs, so it cannot be answered
    // first merely by arriving first.
    const bool started = server.WaitStarted(10s);
    EXPECT_TRUE(started) << "Wait never began";
    auto quick = server.Post("Echo", "[1]");
    EXPECT_EQ(quick.body, "[1]");
    // Wait only returns once released: it was still running meanwhile.
    EXPECT_EQ(server.WaitsRunning(), started ? 1 : 0);
    server.Release();
    waiter.join();
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->body, "true");
}

TEST(BrowserModeConcurrency, EventsEmittedFromAnyThreadReachEveryStream) {
    BrowserServer server;
    auto window = server.Window();
    ASSERT_TRUE(window);
    const std::string message = R"({"event":"zevrun:track-changed","payload":{"song":"a\u003cb"}})";
    const std::string start = "retry: 1000\n\n";
    const std::string frame = "data: " + message + "\n\n";

    // Emits until both streams have what they came for: a stream only sees
    // events emitted after it connected.
    std::atomic<bool> stop{false};
    std::thread emitter([&] {
        while (!stop) {
            window->Emit("zevrun:track-changed", Value::parse(R"({"song":"a<b"})"));
            std::this_thread::sleep_for(20ms);
        }
    });
    auto stream = [&] {
        return server.Send({.method = "GET",
                            .url = server.Base() + "/api/events?token=" + server.Token(),
                            .maxBodyBytes = start.size() + frame.size()});
    };
    std::optional<platform::http::Response> first;
    std::thread other([&] { first = stream(); });
    auto second = stream();
    other.join();
    stop = true;
    emitter.join();
    for (const auto& r : {*first, second}) {
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.HeaderValue("Content-Type"), "text/event-stream");
        EXPECT_EQ(r.body, start + frame);
    }

    auto refused = server.Get("/api/events");
    EXPECT_EQ(refused.status, 403);
}

TEST(BrowserModeConcurrency, QuitEndsTheServerWhileAStreamIsOpen) {
    BrowserServer server;
    ASSERT_NE(server.Port(), 0) << server.Url();
    testsupport::RawClient stream(server.Port());
    ASSERT_TRUE(stream.Connected());
    ASSERT_TRUE(stream.Send("GET /api/events?token=" + server.Token() + " HTTP/1.1\r\n" + server.HostHeader() + "\r\n"));
    // The stream is open once its first bytes arrive.
    ASSERT_TRUE(stream.ReadUntil("retry: 1000\n\n", 10s)) << stream.Received();
    EXPECT_TRUE(stream.Received().starts_with("HTTP/1.1 200 OK\r\n")) << stream.Received();

    auto quit = server.Post("shell.Quit", "[]");
    EXPECT_EQ(quit.status, 200);
    EXPECT_TRUE(server.Finished(10s));
    EXPECT_TRUE(server.Status());
    auto events = server.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "shutdown");
    // The stream ended with the server, not with the client giving up.
    EXPECT_TRUE(stream.ReadToEnd(10s)) << stream.Received();
    // Emitting after the end is harmless.
    server.Window()->Emit("zevrun:late", nullptr);
}

}  // namespace
