/*
 * Tests http::Do against a local HttpServer, one table of cases per behaviour: the request
 * arriving byte for byte, any status coming back as a response, the body cap, time limits from the
 * request and from the context, cancellation, refused headers, and transport failures. Most cases
 * build a request with Get, call Do, then check both the returned Result and what the server
 * recorded through Requests. Errors are checked two ways: by the sentinel they match with Is, and
 * by their text, which begins with the method and the URL. Background runs Do on its own thread so
 * a test can cancel the context while the call is still waiting.
 */
#include "platform/http.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "support/http_server.h"

namespace {

namespace http = platform::http;
using namespace std::chrono_literals;
using testsupport::HttpServer;
using Framing = HttpServer::Framing;

// Bytes that differ from position to position, so a body that arrives out of
// order or with a piece missing does not compare equal by accident.
std::string Pattern(std::size_t size) {
    std::string s(size, '\0');
    // Without the i / 251 term the bytes would repeat every 26 positions, so a piece shifted by 26
    // would still compare equal. For example, i = 0 gives 'a', i = 1 gives 'h', and i = 4 gives 28
    // % 26 = 2, which is 'c'. The extra term adds one every 251 bytes, which breaks that cycle.
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

http::Request Get(std::string url) {
    // Only the URL and the timeout are set. Tests that never set a method expect error texts of
    // the form "GET <url>: ...", so an unset method goes out as GET.
    http::Request r;
    r.url = std::move(url);
    // A safety net only: a test that fails must not hang the suite.
    r.timeout = 20s;
    return r;
}

// Runs Do on another thread, so the test can cancel while it waits.
class Background {
public:
    // The lambda captures ctx and the request by value, so the thread works on its own copies.
    // result_ and finished_ are written only by that thread and are read only after a join.
    Background(const core::Context& ctx, http::Request request)
        : thread_([this, ctx, request = std::move(request)] {
              result_.emplace(http::Do(ctx, request));
              finished_ = core::Clock::now();
          }) {}
    ~Background() { Join(); }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    // The join comes first, so the optional is read only after the thread has filled it.
    const core::Result<http::Response>& Result() {
        Join();
        return *result_;
    }
    // This is the moment Do returned on the thread. The cancel test compares it with the moment it
    // cancelled.
    core::Clock::time_point Finished() {
        Join();
        return finished_;
    }

private:
    std::optional<core::Result<http::Response>> result_;
    core::Clock::time_point finished_;
    // thread_ is declared last, so result_ and finished_ are already constructed when the thread
    // starts writing to them.
    std::thread thread_;
};

// Each case starts its own server, so Requests() holds exactly one entry. The PUT body holds NUL,
// CRLF CRLF and 0xff bytes, which shows the body is neither cut at a NUL nor at a blank line.
TEST(HttpTest, RequestReachesServerExactly) {
    struct Case {
        const char* name;
        std::string method;
        std::string target;
        std::vector<http::Header> headers;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"GET with a query and headers",
         "GET",
         "/v1/models?limit=5&q=a%20b",
         {{"Authorization", "Bearer sk-test-123"}, {"Accept", "application/json"}, {"X-Trace", "one two  three"}},
         ""},
        {"POST with a JSON body",
         "POST",
         "/v1/chat/completions",
         {{"Content-Type", "application/json"}, {"X-Api-Key", "k-42"}},
         R"({"text":"Größe – ok"})"},
        {"PUT with binary bytes and no content type", "PUT", "/blob", {}, std::string("a\0b\r\n\r\nc\xff", 9)},
        {"DELETE without a body", "DELETE", "/items/7", {{"If-Match", "\"v3\""}}, ""},
        {"POST with a 2 MB body",
         "POST",
         "/upload",
         {{"Content-Type", "application/octet-stream"}},
         Pattern(2'000'000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer server;
        http::Request request = Get(server.Url(c.target));
        request.method = c.method;
        request.headers = c.headers;
        request.body = c.body;

        auto response = http::Do(core::Context::Background(), request);
        ASSERT_TRUE(response.has_value()) << response.error().Text();
        EXPECT_EQ(response->status, 200);

        auto got = server.Requests();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].method, c.method);
        EXPECT_EQ(got[0].target, c.target);
        for (const auto& h : c.headers) EXPECT_EQ(got[0].HeaderValue(h.name), h.value) << h.name;
        EXPECT_EQ(got[0].body.size(), c.body.size());
        // The bodies are compared with == inside EXPECT_TRUE, so a mismatch does not print both 2
        // MB bodies.
        EXPECT_TRUE(got[0].body == c.body);
        // Content-Length is checked only for non-empty bodies. For an empty body, whether the
        // header is sent is left open.
        if (!c.body.empty()) EXPECT_EQ(got[0].HeaderValue("Content-Length"), std::to_string(c.body.size()));
        // Only what the caller asked for: no made-up content type, no waiting
        // for "100 Continue" before a large body.
        bool callerSetType = false;
        // The match on the name is exact and case-sensitive.
        for (const auto& h : c.headers) callerSetType |= h.name == "Content-Type";
        if (!callerSetType) EXPECT_FALSE(got[0].HasHeader("Content-Type"));
        EXPECT_FALSE(got[0].HasHeader("Expect"));
    }
}

// Error statuses and redirects come back as values, not errors. The chunked and close-delimited
// replies set no status, and the expected "200 OK" shows that a default Reply answers 200.
TEST(HttpTest, AnyStatusIsAResponse) {
    struct Case {
        const char* name;
        HttpServer::Reply reply;
        std::string wantLine;
    };
    const std::vector<Case> cases = {
        {"ok with headers",
         {.status = 200,
          .reason = "OK",
          .headers = {{"Content-Type", "application/json"}, {"X-Request-Id", "r-1"}},
          .body = "{}"},
         "200 OK"},
        {"server error",
         {.status = 503, .reason = "Service Unavailable", .headers = {{"Retry-After", "7"}}, .body = "busy"},
         "503 Service Unavailable"},
        {"not found", {.status = 404, .reason = "Not Found", .body = "no such model"}, "404 Not Found"},
        {"reason as the server words it",
         {.status = 429, .reason = "Slow Down Please", .body = "later"},
         "429 Slow Down Please"},
        {"redirect is not followed",
         {.status = 302, .reason = "Found", .headers = {{"Location", "/elsewhere"}}},
         "302 Found"},
        {"chunked body", {.body = "hello, chunked world", .framing = Framing::Chunked, .chunkSize = 4}, "200 OK"},
        {"body until the server closes", {.body = "closing", .framing = Framing::CloseDelimited}, "200 OK"},
        {"no content", {.status = 204, .reason = "No Content"}, "204 No Content"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer server;
        server.Enqueue(c.reply);

        auto response = http::Do(core::Context::Background(), Get(server.Url("/status")));
        ASSERT_TRUE(response.has_value()) << response.error().Text();
        EXPECT_EQ(response->status, c.reply.status);
        EXPECT_EQ(response->statusLine, c.wantLine);
        EXPECT_EQ(response->body, c.reply.body);
        EXPECT_FALSE(response->truncated);
        for (const auto& h : c.reply.headers) {
            // Looked up in another case than sent.
            std::string lower;
            // The cast to unsigned char keeps std::tolower away from negative char values, which
            // it does not accept.
            for (char ch : h.name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            EXPECT_EQ(response->HeaderValue(lower), h.value) << h.name;
        }
        // A single request also shows that the 302 was not followed to its Location.
        EXPECT_EQ(server.Requests().size(), 1u);
    }
}

// A cap of 0 means no cap. A body over the cap is cut to exactly cap bytes and marked truncated,
// but it is still a successful 200 response. For example, 1001 bytes under a cap of 1000 give 1000
// bytes with truncated true, while 1000 bytes give 1000 bytes with truncated false. So truncated
// means a byte past the cap really existed.
TEST(HttpTest, BodyCap) {
    constexpr std::size_t MiB = 1024 * 1024;
    struct Case {
        const char* name;
        std::size_t bodySize;
        Framing framing;
        std::size_t cap;
        std::size_t wantSize;
        bool wantTruncated;
    };
    const std::vector<Case> cases = {
        {"5 MB over a 3 MiB cap", 5'000'000, Framing::ContentLength, 3 * MiB, 3 * MiB, true},
        {"chunked 5 MB over a 3 MiB cap", 5'000'000, Framing::Chunked, 3 * MiB, 3 * MiB, true},
        {"body exactly at the cap", 1000, Framing::ContentLength, 1000, 1000, false},
        {"body one byte over the cap", 1001, Framing::ContentLength, 1000, 1000, true},
        {"chunked body exactly at the cap", 100'000, Framing::Chunked, 100'000, 100'000, false},
        {"no cap", 5'000'000, Framing::Chunked, 0, 5'000'000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer server;
        const std::string body = Pattern(c.bodySize);
        server.Enqueue({.body = body, .framing = c.framing});
        http::Request request = Get(server.Url("/big"));
        request.maxBodyBytes = c.cap;

        auto response = http::Do(core::Context::Background(), request);
        ASSERT_TRUE(response.has_value()) << response.error().Text();
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->body.size(), c.wantSize);
        // The kept bytes must be the first wantSize bytes of the body, in order.
        EXPECT_TRUE(response->body == body.substr(0, c.wantSize));
        EXPECT_EQ(response->truncated, c.wantTruncated);
    }
}

// Whichever limit ends first decides the error. Ending on request.timeout gives http::errTimeout,
// and ending on the context deadline gives core::errDeadlineExceeded. For example, a 300 ms
// request limit against a 10 s deadline yields errTimeout. A request timeout of 0 ms means no
// request limit. The stalled-body case shows the request limit still applies after the headers
// have arrived.
TEST(HttpTest, TimeLimits) {
    struct Case {
        const char* name;
        HttpServer::Reply reply;
        std::chrono::milliseconds requestTimeout;
        std::optional<std::chrono::milliseconds> contextTimeout;
        const core::Error* want;
    };
    const std::vector<Case> cases = {
        {"server never answers", {.never = true}, 300ms, std::nullopt, &http::errTimeout},
        {"request limit before the context deadline", {.never = true}, 300ms, 10s, &http::errTimeout},
        {"context deadline before the request limit", {.never = true}, 10s, 300ms, &core::errDeadlineExceeded},
        {"context deadline and no request limit", {.never = true}, 0ms, 300ms, &core::errDeadlineExceeded},
        {"body stalls after the headers",
         {.body = Pattern(100'000), .pauseInBody = 30s},
         300ms,
         std::nullopt,
         &http::errTimeout},
        {"headers come too late", {.body = "late", .delayBeforeHeaders = 30s}, 10s, 300ms, &core::errDeadlineExceeded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer server;
        server.Enqueue(c.reply);
        http::Request request = Get(server.Url("/slow"));
        request.timeout = c.requestTimeout;
        // Every case passes a Derived context. It is a plain cancellable one unless the case sets
        // a deadline, in which case it is replaced.
        core::Context::Derived limited = core::Context::WithCancel(core::Context::Background());
        if (c.contextTimeout) limited = core::Context::WithTimeout(core::Context::Background(), *c.contextTimeout);

        const auto start = core::Clock::now();
        auto response = http::Do(limited.ctx, request);
        const auto elapsed = core::Clock::now() - start;

        ASSERT_FALSE(response.has_value());
        EXPECT_TRUE(response.error().Is(*c.want)) << response.error().Text();
        // The text is exactly the method, the URL and the sentinel's own text, with nothing added.
        EXPECT_EQ(response.error().Text(), "GET " + request.url + ": " + c.want->Text());
        // Five seconds is far below the 10 s and 30 s settings, so the error must come from the
        // shorter limit.
        EXPECT_LT(elapsed, 5s);
    }
}

TEST(HttpTest, CancelEndsTransferAtOnce) {
    struct Case {
        const char* name;
        HttpServer::Reply reply;
    };
    const std::vector<Case> cases = {
        {"while waiting for the headers", {.never = true}},
        {"in the middle of the body", {.body = Pattern(200'000), .pauseInBody = 30s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer server;
        server.Enqueue(c.reply);
        auto cancellable = core::Context::WithCancel(core::Context::Background());
        const std::string url = server.Url("/stream");
        Background call(cancellable.ctx, Get(url));

        // Waiting until the server holds the request means the cancel lands while the transfer is
        // under way, not before it is sent.
        EXPECT_TRUE(server.WaitForRequests(1, 5s));
        std::this_thread::sleep_for(200ms);  // let the client get into the reply
        const auto cancelledAt = core::Clock::now();
        cancellable.cancel();

        const auto& response = call.Result();
        // The server pauses for 30 s or never answers, so only the cancel can end the call this
        // soon.
        EXPECT_LT(call.Finished() - cancelledAt, 10s);  // against a 30 s pause or none at all
        ASSERT_FALSE(response.has_value());
        EXPECT_TRUE(response.error().Is(core::errCanceled)) << response.error().Text();
        EXPECT_EQ(response.error().Text(), "GET " + url + ": context canceled");
    }
}

// With a context already cancelled, Do returns errCanceled without contacting the server. The 100
// ms sleep gives any stray request time to arrive before the server is checked for being empty.
TEST(HttpTest, EndedContextSendsNothing) {
    HttpServer server;
    auto cancellable = core::Context::WithCancel(core::Context::Background());
    cancellable.cancel();

    auto response = http::Do(cancellable.ctx, Get(server.Url("/never-sent")));
    ASSERT_FALSE(response.has_value());
    EXPECT_TRUE(response.error().Is(core::errCanceled));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(server.Requests().empty());
}

// A value holding CR, LF or NUL, or a name that is empty or holds a colon, rejects the whole
// request before anything is sent. The error shows the header name, or "?" when the name itself is
// bad, and never the value. The check for "abc" covers this, since "abc" appears in every case's
// value or name.
TEST(HttpTest, HeaderThatIsNotOneLineSendsNothing) {
    struct Case {
        const char* name;
        http::Header header;
        std::string shown;  // the header name as the error shows it
    };
    const Case cases[] = {
        {"line feed in a key", {"x-api-key", "tk-abc\nX-Injected: 1"}, "x-api-key"},
        {"carriage return and line feed", {"Authorization", "Bearer sk-abc\r\nX-Injected: 1"}, "Authorization"},
        {"carriage return at the end", {"x-api-key", "tk-abc\r"}, "x-api-key"},
        {"NUL byte", {"x-api-key", std::string("tk-\0abc", 7)}, "x-api-key"},
        {"name with a colon", {"x-api-key: tk", "abc"}, "?"},
        {"empty name", {"", "abc"}, "?"},
    };
    // One server serves all the cases, because none of them should reach it. It is checked once,
    // after the loop.
    HttpServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http::Request request = Get(server.Url("/never-sent"));
        request.headers.push_back(c.header);
        auto response = http::Do(core::Context(), request);
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().Text(), "GET " + request.url + ": header \"" + c.shown +
                                               "\" is not a valid header line; nothing was sent");
        EXPECT_EQ(response.error().Text().find("abc"), std::string::npos);
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(server.Requests().empty());
}

TEST(HttpTest, TransportFailures) {
    HttpServer server;
    server.Enqueue({.body = Pattern(1000), .dropAfterBytes = 10});
    std::string closedPort;
    {
        // This server is destroyed at the closing brace, so its URL points at a port with nothing
        // listening on it any more.
        HttpServer gone;
        closedPort = gone.Url("/x");
    }
    std::string plainOverTLS = server.Url("/tls");
    // The first four characters, "http", become "https", so the client tries TLS against the plain
    // test server.
    plainOverTLS.replace(0, 4, "https");

    struct Case {
        const char* name;
        std::string url;
        const core::Error* want;
        bool exactText;  // the text is "<METHOD> <url>: <sentinel text>" with nothing added
    };
    const std::vector<Case> cases = {
        {"nobody listens on the port", closedPort, &http::errConnectionRefused, true},
        {"name that cannot resolve", "http://zevrun-test.invalid/x", &http::errNameLookup, true},
        {"server drops the connection mid-body", server.Url("/drop"), &http::errTransport, false},
        {"TLS to a plain HTTP server", plainOverTLS, &http::errTLS, false},
        {"scheme that is not HTTP", "ftp://127.0.0.1/x", &http::errTransport, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http::Request request = Get(c.url);
        request.method = "POST";
        request.headers = {{"Authorization", "Bearer secret-key-123"}};
        request.body = "{}";

        auto response = http::Do(core::Context::Background(), request);
        // The message reads status only when the assertion fails, which is exactly when a response
        // came back.
        ASSERT_FALSE(response.has_value()) << "status " << response->status;
        const core::Error& err = response.error();
        EXPECT_TRUE(err.Is(*c.want)) << err.Text();
        const std::string prefix = "POST " + c.url + ": ";
        // Refused connections and failed lookups must produce the bare sentinel text. The other
        // failures only need the prefix followed by some detail.
        if (c.exactText) {
            EXPECT_EQ(err.Text(), prefix + c.want->Text());
        } else {
            EXPECT_EQ(err.Text().substr(0, prefix.size()), prefix);
            EXPECT_GT(err.Text().size(), prefix.size());
        }
        // Request headers may hold API keys; they never reach an error text.
        EXPECT_EQ(err.Text().find("secret-key-123"), std::string::npos) << err.Text();
        // Each failure must match its own sentinel and none of the other four.
        for (const core::Error* other : {&http::errConnectionRefused, &http::errNameLookup, &http::errTLS,
                                         &http::errTimeout, &http::errTransport}) {
            if (other != c.want) EXPECT_FALSE(err.Is(*other)) << err.Text();
        }
    }
}

}  // namespace
