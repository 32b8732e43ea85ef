/*
 * Exercises browser mode's HTTP server through testsupport::BrowserServer, which starts a server
 * per test and offers Get, Post, Token, Port and the hook Events. The first test pins the access
 * rules: a full token in the query, the X-Zevrun-Token header or a cookie named after the port,
 * and Host and Origin naming the server itself over http. The next tests check the served page
 * with its bridge scripts placed first, operation calls with their status codes and JSON answers,
 * and the request reader fed raw bytes through RawClient. The last shows that a port already taken
 * makes RunBrowser fail before Ready is called.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/http.h"
#include "platform/loopback.h"
#include "shell/browser.h"
#include "shell/page_files.h"
#include "support/browser_server.h"
#include "support/raw_client.h"

namespace {

using namespace std::chrono_literals;
using platform::http::Header;

using testsupport::BrowserServer;

TEST(BrowserMode, EveryRequestNeedsTheTokenTheRightHostAndNoForeignOrigin) {
    BrowserServer server;
    ASSERT_NE(server.Port(), 0) << server.Url();
    const std::string port = std::to_string(server.Port());
    const std::string token = server.Token();
    // Flipping only the first character guarantees a token that differs in exactly one place
    // whatever it starts with: "a3f…" becomes "b3f…", and "c3f…" becomes "a3f…".
    std::string wrong = token;
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    // The cookie name carries the port, so a cookie from a run on another port does not count; the
    // "cookie of another run" case sends the right token under port 1's name and expects 403.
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
        // Both headers are expected on every answer, refusals and 404s included.
        EXPECT_EQ(r.HeaderValue("Cache-Control"), "no-store");
        EXPECT_EQ(r.HeaderValue("X-Content-Type-Options"), "nosniff");
        // A refusal of any kind answers with a body that begins with "forbidden".
        if (c.status == 403) EXPECT_TRUE(r.body.starts_with("forbidden")) << r.body;
    }

    // A foreign origin cannot call operations even with the token.
    auto call = server.Post("Echo", "[1]", {{"Origin", "http://evil.example"}});
    // Post itself carries the token, so this 403 comes from the Origin check alone.
    EXPECT_EQ(call.status, 403);
}

TEST(BrowserMode, ThePageComesWithItsBridgePolicyAndCookie) {
    BrowserServer server;
    auto page = server.Get("/?token=" + server.Token());
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.HeaderValue("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.HeaderValue("Content-Security-Policy"), shell::ContentSecurityPolicy());
    std::string cookie = page.HeaderValue("Set-Cookie");
    // HttpOnly, SameSite=Strict and Path=/ are part of the expected value, so the page's later
    // requests can rely on the cookie after the first visit with ?token.
    EXPECT_EQ(cookie, "zevrun_token_" + std::to_string(server.Port()) + "=" + server.Token() +
                          "; HttpOnly; SameSite=Strict; Path=/");
    // The bridge scripts come first in <head>, before the page's own.
    std::size_t head = page.body.find("<head>");
    std::size_t bridge = page.body.find(R"(<script src="/__zevrun/bridge.js"></script>)");
    std::size_t transport = page.body.find(R"(<script src="/__zevrun/browser.js"></script>)");
    std::size_t own = page.body.find(R"(<script src="app.js")");
    ASSERT_NE(head, std::string::npos);
    // 6 is the length of "<head>", so the bridge tag must follow it with nothing in between, not
    // even a newline.
    EXPECT_EQ(bridge, head + 6);
    EXPECT_LT(bridge, transport);
    EXPECT_LT(transport, own);

    auto script = server.Get("/__zevrun/bridge.js", {{"X-Zevrun-Token", server.Token()}});
    EXPECT_EQ(script.status, 200);
    // The script served must equal shell::BridgeScript() byte for byte.
    EXPECT_EQ(script.body, shell::BridgeScript());
    EXPECT_EQ(script.HeaderValue("Content-Type"), "text/javascript; charset=utf-8");

    // Binary files arrive byte for byte.
    auto logo = server.Get("/assets/logo.png", {{"X-Zevrun-Token", server.Token()}});
    EXPECT_EQ(logo.status, 200);
    EXPECT_EQ(logo.HeaderValue("Content-Type"), "image/png");
    // Compared with the embedded file's Data, so any text conversion of the PNG bytes would fail
    // here.
    EXPECT_EQ(logo.body, shell::FindPageFile("assets/logo.png")->Data);

    // Serving the page counts as the page being ready.
    auto events = server.Events();
    // Events records the hooks by name; "dom-ready" second shows the page request itself triggered
    // that hook.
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
    // Successful calls answer 200 with the result's JSON. An operation's own error answers 500
    // with {"error": text}. An unknown name, or a body that is not a JSON array (an object,
    // truncated JSON or empty), answers 400. The shell.* operations are built in: OpenURL accepts
    // an upper-case HTTPS scheme, and Minimise and StartDrag answer null.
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
        // Errors are JSON too, so every answer carries application/json.
        EXPECT_EQ(r.HeaderValue("Content-Type"), "application/json");
    }

    auto get = server.Get("/api/Echo", {{"X-Zevrun-Token", server.Token()}});
    // Operations accept only POST; a GET with a valid token gets 405.
    EXPECT_EQ(get.status, 405);
    // 1024*1024 x's plus the four bytes of [""] make 1048580 bytes, past the limit that the raw
    // test probes at 1048577.
    auto tooLarge = server.Post("Echo", "[\"" + std::string(1024 * 1024, 'x') + "\"]");
    EXPECT_EQ(tooLarge.status, 413);
    // The server still answers after refusing a body.
    EXPECT_EQ(server.Post("Echo", "[7]").body, "[7]");
}

// The request reader, fed bytes no HTTP library would send. Each case runs on
// a connection of its own and reads until the server closes it, so a case
// also shows that the server ends the connection after its answers.
TEST(BrowserMode, RawRequestsGetTheRightStatus) {
    BrowserServer server;
    ASSERT_NE(server.Port(), 0) << server.Url();
    const std::string host = server.HostHeader();
    // Each of these pieces ends with CRLF and leaves the header block open, so cases append more
    // headers, a Content-Length or the closing blank line.
    const std::string token = "X-Zevrun-Token: " + server.Token() + "\r\n";
    const std::string page = "GET /?token=" + server.Token() + " HTTP/1.1\r\n" + host;
    const std::string echo = "POST /api/Echo HTTP/1.1\r\n" + host + token + "Content-Type: application/json\r\n";
    // Ends the header block and asks the server to close afterwards, so ReadToEnd finishes as soon
    // as the one answer is sent.
    const std::string closing = "Connection: close\r\n\r\n";

    struct Case {
        std::string name;
        std::string bytes;
        std::vector<int> statuses;
        // An empty bodyHas matches any reply, since find("") returns 0.
        std::string bodyHas;  // in what came back
    };
    // Statuses list one code per answer in order. A request without "Connection: close" keeps the
    // connection open for the next one. So "two requests back to back" and "a good request, then a
    // bad one" get two answers, and the bad one ends the connection. A repeated equal
    // Content-Length is accepted, while differing ones are refused. The body limit is refused on
    // the header alone, before any body arrives.
    const std::vector<Case> cases = {
        {"a plain request", page + closing, {200}, "<script src=\"/__zevrun/bridge.js\">"},
        {"HTTP/1.0 closes after the answer", "GET /?token=" + server.Token() + " HTTP/1.0\r\n" + host + "\r\n", {200}, ""},
        {"two requests back to back", echo + "Content-Length: 3\r\n\r\n[1]" + echo + "Content-Length: 3\r\n" + closing + "[2]",
         {200, 200}, "[1]"},
        {"a body with the same length twice", echo + "Content-Length: 3\r\nContent-Length: 3\r\n" + closing + "[3]",
         {200}, "[3]"},
        // With a Content-Length beside it too: the body's framing would be
        // ambiguous, so the request is refused rather than read either way.
        {"Transfer-Encoding", echo + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n[1]", {411}, "Content-Length"},
        {"a POST without a length", echo + "\r\n", {411}, "Content-Length"},
        {"conflicting Content-Length", echo + "Content-Length: 3\r\nContent-Length: 4\r\n\r\n[1] ", {400},
         "conflicting Content-Length headers"},
        {"a Content-Length that is no number", echo + "Content-Length: 3x\r\n\r\n[1]", {400}, "malformed Content-Length"},
        {"a body over the limit", echo + "Content-Length: 1048577\r\n\r\n", {413}, "too large"},
        {"oversized headers", page + "X-Filler: " + std::string(17 * 1024, 'a') + "\r\n\r\n", {431}, "too large"},
        {"request line without a version", "GET /\r\n" + host + "\r\n", {400}, "malformed request line"},
        {"request line with a double space", "GET  / HTTP/1.1\r\n" + host + "\r\n", {400}, "malformed request line"},
        {"lower-case method", "get / HTTP/1.1\r\n" + host + "\r\n", {400}, "malformed request method"},
        {"unknown version", "GET / HTTP/2.0\r\n" + host + "\r\n", {400}, "unsupported HTTP version"},
        {"absolute target", "GET http://127.0.0.1/ HTTP/1.1\r\n" + host + "\r\n", {400}, "request target must be a path"},
        {"obsolete header folding", page + "X-Long: one\r\n  two\r\n\r\n", {400}, "folded header lines are not accepted"},
        {"header line without a colon", page + "NoColon\r\n\r\n", {400}, "malformed header line"},
        {"space before the colon", page + "X-Name : value\r\n\r\n", {400}, "malformed header name"},
        {"a good request, then a bad one", page + "\r\n" + "GET / HTTP/9\r\n\r\n", {200, 400}, "unsupported HTTP version"},
        // The server gives a request that stalls 10 s once it has begun.
        {"a request that never ends", page + "X-Half: ", {408}, "request took too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::RawClient client(server.Port());
        ASSERT_TRUE(client.Connected());
        ASSERT_TRUE(client.Send(c.bytes));
        // Allows 60 s, well past the server's 10 s stall limit, so even the stalled case ends by
        // the server closing.
        EXPECT_TRUE(client.ReadToEnd(60s)) << "the connection stayed open; got: " << client.Received();
        EXPECT_EQ(testsupport::ResponseStatuses(client.Received()), c.statuses) << client.Received();
        EXPECT_NE(client.Received().find(c.bodyHas), std::string::npos) << client.Received();
    }
    // After all that, ordinary requests are still answered.
    EXPECT_EQ(server.Post("Echo", "[7]").body, "[7]");
}

TEST(BrowserMode, ABusyPortIsAnError) {
    // Port 0 takes any free loopback port; taken holds it open until the test ends, so RunBrowser
    // finds it busy.
    auto taken = platform::net::ListenLoopback(0);
    ASSERT_TRUE(taken);
    shell::Program program;
    bool ready = false;
    auto ran = shell::RunBrowser(std::move(program), {.Port = taken->Port, .Ready = [&](const std::string&) { ready = true; }});
    ASSERT_FALSE(ran);
    // The error names the address and port and adds the system's reason after the colon; only the
    // prefix is checked.
    EXPECT_TRUE(ran.error().Text().starts_with("browser mode: listen on 127.0.0.1:" + std::to_string(taken->Port) + ": "))
        << ran.error().Text();
    // Ready must not run when listening failed.
    EXPECT_FALSE(ready);
}

}  // namespace
