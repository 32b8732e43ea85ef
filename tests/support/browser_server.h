#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "platform/http.h"
#include "shell/shell.h"

namespace testsupport {

// RunBrowser on its own thread with test operations, ended by the page's
// quit when the test is done. The operations: Echo answers with its
// arguments, Fail fails, and Wait blocks until the test calls Release (or
// 10 s pass), so overlap is shown without timing.
class BrowserServer {
public:
    explicit BrowserServer(int port = 0);
    ~BrowserServer();
    BrowserServer(const BrowserServer&) = delete;
    BrowserServer& operator=(const BrowserServer&) = delete;

    int Port() const { return port_; }
    const std::string& Token() const { return token_; }
    const std::string& Url() const { return url_; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // "Host: 127.0.0.1:<port>", the header every raw request needs.
    std::string HostHeader() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }

    platform::http::Response Get(const std::string& target, std::vector<platform::http::Header> headers = {});
    platform::http::Response Post(const std::string& op, std::string body, std::vector<platform::http::Header> headers = {});
    platform::http::Response Send(platform::http::Request req);

    // Whether a Wait call has begun within `wait`.
    bool WaitStarted(std::chrono::milliseconds wait);
    // How many Wait calls are running now.
    int WaitsRunning();
    void Release();
    std::shared_ptr<shell::Window> Window();
    std::vector<std::string> Events();
    // Whether RunBrowser has returned within `wait`.
    bool Finished(std::chrono::milliseconds wait);
    core::Status Status();

private:
    std::mutex mu_;
    std::condition_variable changed_;
    std::string url_;
    std::optional<core::Status> status_;
    std::shared_ptr<shell::Window> window_;
    std::vector<std::string> events_;
    int waitsBegun_ = 0;
    int waitsRunning_ = 0;
    bool released_ = false;
    int port_ = 0;
    std::string token_;
    std::thread thread_;
};

}  // namespace testsupport
