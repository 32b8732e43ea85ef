#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A real HTTP/1.1 server on 127.0.0.1 for tests of code that talks HTTP. It
// answers each request with a scripted reply and records what it received, so
// a test can check the exact request a client sent.
//
//   HttpServer server;
//   server.Enqueue({.status = 503, .reason = "Service Unavailable", .body = "busy"});
//   ... client sends to server.Url("/v1/chat") ...
//   auto got = server.Requests();  // method, target, headers, body
//
// Each connection is served on its own thread, so a reply that hangs does not
// hold up the next request. Destroying the server stops everything promptly,
// also while clients are still connected or a reply is still waiting.
class HttpServer {
public:
    struct Header {
        std::string name;
        std::string value;
    };

    struct Request {
        std::string method;
        std::string target;           // path and query exactly as sent, e.g. "/v1/models?limit=5"
        std::vector<Header> headers;  // in the order received
        std::string body;

        // First header with this name (ASCII case ignored), or "".
        std::string HeaderValue(std::string_view name) const;
        bool HasHeader(std::string_view name) const;
    };

    enum class Framing {
        ContentLength,   // "Content-Length: n" (unless the reply's headers set one)
        Chunked,         // "Transfer-Encoding: chunked", in chunks of chunkSize
        CloseDelimited,  // no length; the body ends when the server closes
    };

    struct Reply {
        int status = 200;
        std::string reason = "OK";
        std::vector<Header> headers;
        std::string body;
        Framing framing = Framing::ContentLength;
        std::size_t chunkSize = 16 * 1024;
        // Wait this long after the request before sending anything.
        std::chrono::milliseconds delayBeforeHeaders{0};
        // Wait this long after sending pauseAfterBytes bytes of the body
        // (default: half of it).
        std::chrono::milliseconds pauseInBody{0};
        std::size_t pauseAfterBytes = kHalf;
        // Close the connection after this many body bytes, breaking the
        // promised length (a server that dies mid-reply).
        std::size_t dropAfterBytes = kNever;
        // Send nothing at all: keep the connection open until the client
        // gives up or the server is destroyed.
        bool never = false;

        static constexpr std::size_t kHalf = static_cast<std::size_t>(-1);
        static constexpr std::size_t kNever = static_cast<std::size_t>(-1);
    };

    using Handler = std::function<Reply(const Request&)>;

    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `target`.
    std::string Url(std::string_view target = "/") const;

    // Replies are used in order, one per request received. When none is
    // queued, the handler answers, and without a handler it is "200 OK" with
    // an empty body.
    void Enqueue(Reply reply);
    void SetHandler(Handler handler);

    // Every request received so far, in order of arrival (a request counts
    // once its body has been read, before the reply starts).
    std::vector<Request> Requests() const;
    // Waits until at least `count` requests have arrived; false on time-out.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

}  // namespace testsupport
