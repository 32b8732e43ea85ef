#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/json.h"
#include "platform/http.h"
#include "platform/loopback.h"
#include "shell/browser.h"
#include "shell/page_files.h"

namespace {

using namespace std::chrono_literals;
using core::json::Value;
using platform::http::Header;

// RunBrowser on its own thread with test operations, ended by the page's
// quit when the test is done.
class BrowserServer {
public:
    explicit BrowserServer(int port = 0) {
        shell::Program program;
        program.Bindings = {
            {"Echo", [](const Value& args) -> core::Result<Value> { return args; }},
            {"Fail", [](const Value&) -> core::Result<Value> { return core::Fail("no track is playing"); }},
            {"Wait",  // blocks until the test releases it, so overlap is shown without timing
             [this](const Value&) -> core::Result<Value> {
                 std::unique_lock lock(mu_);
                 changed_.wait_for(lock, 10s, [&] { return released_; });
                 return released_;
             }},
        };
        program.Hooks.Startup = [this](std::shared_ptr<shell::Window> w) {
            std::lock_guard lock(mu_);
            window_ = std::move(w);
            events_.push_back("startup");
        };
        program.Hooks.DomReady = [this](std::shared_ptr<shell::Window>) {
            std::lock_guard lock(mu_);
            events_.push_back("dom-ready");
        };
        program.Hooks.Shutdown = [this](std::shared_ptr<shell::Window> w) {
            // Window operations still answer here.
            w->Emit("zevrun:bye", true);
            std::lock_guard lock(mu_);
            events_.push_back("shutdown");
        };
        shell::BrowserOptions options;
        options.Port = port;
        options.Ready = [this](const std::string& url) {
            std::lock_guard lock(mu_);
            url_ = url;
            changed_.notify_all();
        };
        thread_ = std::thread([this, program = std::move(program), options]() mutable {
            auto ran = shell::RunBrowser(std::move(program), options);
            std::lock_guard lock(mu_);
            status_ = ran;
            changed_.notify_all();
        });
        std::unique_lock lock(mu_);
        changed_.wait_for(lock, 10s, [&] { return !url_.empty() || status_.has_value(); });
        std::smatch m;
        if (std::regex_match(url_, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))"))) {
            port_ = std::stoi(m[1]);
            token_ = m[2];
        }
    }

    ~BrowserServer() {
        Release();
        if (!Finished(0s)) Post("shell.Quit", "[]");
        thread_.join();
    }

    int Port() const { return port_; }
    const std::string& Token() const { return token_; }
    const std::string& Url() const { return url_; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    platform::http::Response Get(const std::string& target, std::vector<Header> headers = {}) {
        return Send({.method = "GET", .url = Base() + target, .headers = std::move(headers)});
    }
    platform::http::Response Post(const std::string& op, std::string body, std::vector<Header> headers = {}) {
        headers.push_back({"X-Zevrun-Token", token_});
        headers.push_back({"Content-Type", "application/json"});
        return Send({.method = "POST", .url = Base() + "/api/" + op, .headers = std::move(headers), .body = std::move(body)});
    }
    platform::http::Response Send(platform::http::Request req) {
        req.timeout = 20s;
        auto got = platform::http::Do(core::Context(), req);
        EXPECT_TRUE(got) << (got ? "" : got.error().Text());
        return got ? *got : platform::http::Response{};
    }

    void Release() {
        std::lock_guard lock(mu_);
        released_ = true;
        changed_.notify_all();
    }
    std::shared_ptr<shell::Window> Window() {
        std::lock_guard lock(mu_);
        return window_;
    }
    std::vector<std::string> Events() {
        std::lock_guard lock(mu_);
        return events_;
    }
    // Whether RunBrowser has returned within `wait`.
    bool Finished(std::chrono::milliseconds wait) {
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, wait, [&] { return status_.has_value(); });
    }
    core::Status Status() {
        std::lock_guard lock(mu_);
        return status_.value_or(core::Status{});
    }

private:
    std::mutex mu_;
    std::condition_variable changed_;
    std::string url_;
    std::optional<core::Status> status_;
    std::shared_ptr<shell::Window> window_;
    std::vector<std::string> events_;
    bool released_ = false;
    int port_ = 0;
    std::string token_;
    std::thread thread_;
};

TEST(BrowserMode, EveryRequestNeedsTheTokenTheRightHostAndNoForeignOrigin) {
    BrowserServer server;
    ASSERT_NE(server.Port(), 0) << server.Url();
    const std::string port = std::to_string(server.Port());
    const std::string token = server.Token();
    std::string wrong = token;
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    const std::string cookie = "zevrun_token_" + port + "=" + token;

    struct Case {
        std::string name;
        std::string target;
        std::vector<Header> headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"no token", "/", {}, 403},
        {"wrong token", "/?token=" + wrong, {}, 403},
        {"token prefix", "/?token=" + token.substr(0, 32), {}, 403},
        {"token in address", "/?token=" + token, {}, 200},
        {"token among other parameters", "/?a=1&token=" + token + "&b", {}, 200},
        {"token header", "/app.js", {{"X-Zevrun-Token", token}}, 200},
        {"token cookie", "/style.css", {{"Cookie", "other=1; " + cookie}}, 200},
        {"cookie of another run", "/style.css", {{"Cookie", "zevrun_token_1=" + token}}, 403},
        {"localhost", "/?token=" + token, {{"Host", "localhost:" + port}}, 200},
        {"foreign host", "/?token=" + token, {{"Host", "evil.example:" + port}}, 403},
        {"other port", "/?token=" + token, {{"Host", "127.0.0.1:1"}}, 403},
        {"own origin", "/?token=" + token, {{"Origin", "http://127.0.0.1:" + port}}, 200},
        {"foreign origin", "/?token=" + token, {{"Origin", "http://evil.example"}}, 403},
        {"opaque origin", "/?token=" + token, {{"Origin", "null"}}, 403},
        {"https origin", "/?token=" + token, {{"Origin", "https://127.0.0.1:" + port}}, 403},
        {"unknown file", "/nope.js?token=" + token, {}, 404},
        {"dot segments stay unknown", "/assets/%2e%2e/index.html?token=" + token, {}, 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = server.Get(c.target, c.headers);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(r.HeaderValue("Cache-Control"), "no-store");
        EXPECT_EQ(r.HeaderValue("X-Content-Type-Options"), "nosniff");
        if (c.status == 403) EXPECT_TRUE(r.body.starts_with("forbidden")) << r.body;
    }

    // A foreign origin cannot call operations even with the token.
    auto call = server.Post("Echo", "[1]", {{"Origin", "http://evil.example"}});
    EXPECT_EQ(call.status, 403);
}

TEST(BrowserMode, ThePageComesWithItsBridgePolicyAndCookie) {
    BrowserServer server;
    auto page = server.Get("/?token=" + server.Token());
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.HeaderValue("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.HeaderValue("Content-Security-Policy"), shell::ContentSecurityPolicy());
    std::string cookie = page.HeaderValue("Set-Cookie");
    EXPECT_EQ(cookie, "zevrun_token_" + std::to_string(server.Port()) + "=" + server.Token() +
                          "; HttpOnly; SameSite=Strict; Path=/");
    // The bridge scripts come first in <head>, before the page's own.
    std::size_t head = page.body.find("<head>");
    std::size_t bridge = page.body.find(R"(<script src="/__zevrun/bridge.js"></script>)");
    std::size_t transport = page.body.find(R"(<script src="/__zevrun/browser.js"></script>)");
    std::size_t own = page.body.find(R"(<script src="app.js")");
    ASSERT_NE(head, std::string::npos);
    EXPECT_EQ(bridge, head + 6);
    EXPECT_LT(bridge, transport);
    EXPECT_LT(transport, own);

    auto script = server.Get("/__zevrun/bridge.js", {{"X-Zevrun-Token", server.Token()}});
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.body, shell::BridgeScript());
    EXPECT_EQ(script.HeaderValue("Content-Type"), "text/javascript; charset=utf-8");

    // Binary files arrive byte for byte.
    auto logo = server.Get("/assets/logo.png", {{"X-Zevrun-Token", server.Token()}});
    EXPECT_EQ(logo.status, 200);
    EXPECT_EQ(logo.HeaderValue("Content-Type"), "image/png");
    EXPECT_EQ(logo.body, shell::FindPageFile("assets/logo.png")->Data);

    // Serving the page counts as the page being ready.
    auto events = server.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "startup");
    EXPECT_EQ(events[1], "dom-ready");
}

TEST(BrowserMode, OperationsAnswerWithResultsOrErrors) {
    BrowserServer server;
    struct Case {
        std::string op;
        std::string body;
        int status;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"Echo", R"(["a",{"b":[1,2.5,null]}])", 200, R"(["a",{"b":[1,2.5,null]}])"},
        {"Echo", "[]", 200, "[]"},
        {"Fail", "[]", 500, R"({"error":"no track is playing"})"},
        {"Missing", "[]", 400, R"({"error":"unknown operation \"Missing\""})"},
        {"Echo", R"({"a":1})", 400, R"({"error":"request body must be a JSON array of arguments"})"},
        {"Echo", "[1,", 400, R"({"error":"request body must be a JSON array of arguments"})"},
        {"Echo", "", 400, R"({"error":"request body must be a JSON array of arguments"})"},
        {"shell.OpenURL", R"x(["javascript:alert(1)"])x", 500, R"({"error":"only http and https URLs can be opened"})"},
        {"shell.OpenURL", R"(["file:///etc/passwd"])", 500, R"({"error":"only http and https URLs can be opened"})"},
        {"shell.OpenURL", R"([42])", 500, R"({"error":"openURL needs the URL as a text"})"},
        {"shell.OpenURL", R"(["HTTPS://example.com/"])", 200, "null"},
        {"shell.Minimise", "[]", 200, "null"},
        {"shell.StartDrag", "[]", 200, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op + " " + c.body);
        auto r = server.Post(c.op, c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.answer);
        EXPECT_EQ(r.HeaderValue("Content-Type"), "application/json");
    }

    auto get = server.Get("/api/Echo", {{"X-Zevrun-Token", server.Token()}});
    EXPECT_EQ(get.status, 405);
    auto tooLarge = server.Post("Echo", "[\"" + std::string(1024 * 1024, 'x') + "\"]");
    EXPECT_EQ(tooLarge.status, 413);
    // The server still answers after refusing a body.
    EXPECT_EQ(server.Post("Echo", "[7]").body, "[7]");
}

TEST(BrowserMode, ASlowOperationDoesNotHoldUpOtherRequests) {
    BrowserServer server;
    std::optional<platform::http::Response> slow;
    std::thread waiter([&] { slow = server.Post("Wait", "[]"); });
    // Answered while Wait still blocks: Wait only returns once released.
    auto quick = server.Post("Echo", "[1]");
    EXPECT_EQ(quick.body, "[1]");
    server.Release();
    waiter.join();
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->body, "true");
}

TEST(BrowserMode, EventsEmittedFromAnyThreadReachEveryStream) {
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

TEST(BrowserMode, QuitEndsTheServerWhileAStreamIsOpen) {
    BrowserServer server;
    std::optional<core::Result<platform::http::Response>> streamed;
    auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), 20s);
    std::thread listener([&, ctx = ctx] {
        streamed = platform::http::Do(ctx, {.method = "GET", .url = server.Base() + "/api/events?token=" + server.Token()});
    });
    // The stream is open once the page is served... give it a moment, then quit.
    std::this_thread::sleep_for(200ms);
    auto quit = server.Post("shell.Quit", "[]");
    EXPECT_EQ(quit.status, 200);
    EXPECT_TRUE(server.Finished(10s));
    listener.join();
    EXPECT_TRUE(server.Status());
    auto events = server.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "shutdown");
    // The stream ended with the server, not with the client's time limit.
    ASSERT_TRUE(streamed.has_value());
    if (*streamed) {
        EXPECT_EQ((*streamed)->status, 200);
    } else {
        EXPECT_FALSE(streamed->error().Is(core::errDeadlineExceeded)) << streamed->error().Text();
    }
    // Emitting after the end is harmless.
    server.Window()->Emit("zevrun:late", nullptr);
}

TEST(BrowserMode, ABusyPortIsAnError) {
    auto taken = platform::net::ListenLoopback(0);
    ASSERT_TRUE(taken);
    shell::Program program;
    bool ready = false;
    auto ran = shell::RunBrowser(std::move(program), {.Port = taken->Port, .Ready = [&](const std::string&) { ready = true; }});
    ASSERT_FALSE(ran);
    EXPECT_TRUE(ran.error().Text().starts_with("browser mode: listen on 127.0.0.1:" + std::to_string(taken->Port) + ": "))
        << ran.error().Text();
    EXPECT_FALSE(ready);
}

}  // namespace
