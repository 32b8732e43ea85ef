/*
 * Runs shell::RunBrowser on a background thread with three test bindings and lifecycle hooks, and
 * lets a test drive it over HTTP. The hooks, the Wait binding and the test-facing methods all
 * share state under mu_ and signal changes on changed_. The constructor blocks until the Ready
 * callback reports the URL or RunBrowser returns (at most 10 s), then parses the port and token
 * out of that URL. Post adds the token header and targets /api/<op>, and every request goes
 * through Send. The destructor releases any Wait calls, posts shell.Quit if RunBrowser is still
 * running, and joins the thread.
 */
#include "support/browser_server.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/json.h"
#include "shell/browser.h"

namespace testsupport {

using namespace std::chrono_literals;
using core::json::Value;

BrowserServer::BrowserServer(int port) {
    shell::Program program;
    program.Bindings = {
        {"Echo", [](const Value& args) -> core::Result<Value> { return args; }},
        {"Fail", [](const Value&) -> core::Result<Value> { return core::Fail("no track is playing"); }},
        {"Wait",
         [this](const Value&) -> core::Result<Value> {
             std::unique_lock lock(mu_);
             ++waitsBegun_;
             ++waitsRunning_;
             // Wakes WaitStarted, which waits for waitsBegun_ to rise above zero.
             changed_.notify_all();
             // Blocks for at most 10 s; the binding answers with released_, so a Wait that times
             // out without Release answers false.
             changed_.wait_for(lock, 10s, [&] { return released_; });
             --waitsRunning_;
             return released_;
         }},
    };
    program.Hooks.Startup = [this](std::shared_ptr<shell::Window> w) {
        std::lock_guard lock(mu_);
        // Kept so that the test can reach the window through Window() after startup.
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
    // The program is moved into the lambda, and the lambda is mutable so that it can move the
    // program on into RunBrowser; options is copied.
    thread_ = std::thread([this, program = std::move(program), options]() mutable {
        auto ran = shell::RunBrowser(std::move(program), options);
        std::lock_guard lock(mu_);
        // Setting status_ makes Finished return true, and it also ends the constructor's wait when
        // RunBrowser returns before Ready is ever called.
        status_ = ran;
        changed_.notify_all();
    });
    std::unique_lock lock(mu_);
    // If neither happens within 10 s, url_ stays empty, the match below fails, and port_ and
    // token_ keep 0 and "".
    changed_.wait_for(lock, 10s, [&] { return !url_.empty() || status_.has_value(); });
    std::smatch m;
    // The token must be exactly 64 lowercase hex digits; for a URL on port 8123 with such a token,
    // port_ becomes 8123.
    if (std::regex_match(url_, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))"))) {
        port_ = std::stoi(m[1]);
        token_ = m[2];
    }
}

BrowserServer::~BrowserServer() {
    // Release comes first so that running Wait calls return instead of holding up shutdown.
    Release();
    // Finished(0s) only checks without waiting; if RunBrowser is still running, the quit request
    // ends it so that join can return.
    if (!Finished(0s)) Post("shell.Quit", "[]");
    thread_.join();
}

platform::http::Response BrowserServer::Get(const std::string& target, std::vector<platform::http::Header> headers) {
    return Send({.method = "GET", .url = Base() + target, .headers = std::move(headers)});
}

platform::http::Response BrowserServer::Post(const std::string& op, std::string body,
                                             std::vector<platform::http::Header> headers) {
    headers.push_back({"X-Zevrun-Token", token_});
    headers.push_back({"Content-Type", "application/json"});
    return Send({.method = "POST", .url = Base() + "/api/" + op, .headers = std::move(headers), .body = std::move(body)});
}

platform::http::Response BrowserServer::Send(platform::http::Request req) {
    // Twenty seconds is longer than the 10 s a Wait call can block, so a request to Wait finishes
    // before this timeout.
    req.timeout = 20s;
    auto got = platform::http::Do(core::Context(), req);
    // EXPECT rather than ASSERT: a transport error is recorded as a failure, the test goes on, and
    // it receives an empty Response.
    EXPECT_TRUE(got) << (got ? "" : got.error().Text());
    return got ? *got : platform::http::Response{};
}

bool BrowserServer::WaitStarted(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, wait, [&] { return waitsBegun_ > 0; });
}

int BrowserServer::WaitsRunning() {
    std::lock_guard lock(mu_);
    return waitsRunning_;
}

void BrowserServer::Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
}

std::shared_ptr<shell::Window> BrowserServer::Window() {
    std::lock_guard lock(mu_);
    return window_;
}

std::vector<std::string> BrowserServer::Events() {
    std::lock_guard lock(mu_);
    return events_;
}

bool BrowserServer::Finished(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, wait, [&] { return status_.has_value(); });
}

core::Status BrowserServer::Status() {
    std::lock_guard lock(mu_);
    // Before RunBrowser returns, this is a default-constructed Status.
    return status_.value_or(core::Status{});
}

}  // namespace testsupport
