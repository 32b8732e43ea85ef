// The update check against a real HTTP server on 127.0.0.1.

#include "update/checker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/http.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace {

using testsupport::HttpServer;

// The running version of the test build.
constexpr const char* kRunning = "1.0.55";

// Points a checker at the test server's root with the real platform-name function, so requests go
// to /v1/<platform>.
update::Checker checkerFor(const HttpServer& server) {
    return update::Checker(server.Url(""), update::platformName);
}

// Each case runs against a fresh server with one queued reply. A reply the checker rejects,
// whether for its status, its ok flag, its version format or its JSON shape, must give only the
// running version with Offline false, because the server was reached.
TEST(UpdateCheck, RepliesAndWhatTheDialogIsTold) {
    struct Case {
        const char* name;
        HttpServer::Reply reply;
        update::Info want;
    };
    // The reason text is "OK" only for status 200, so the non-200 cases differ in the status line
    // as well.
    auto json = [](int status, std::string body) {
        HttpServer::Reply r;
        r.status = status;
        r.reason = status == 200 ? "OK" : "Error";
        r.headers = {{"Content-Type", "application/json"}};
        r.body = std::move(body);
        return r;
    };
    // The first case shows spaces, tabs and newlines trimmed from the version and both URLs, and
    // unknown members ignored; "1.0.9" loses to 1.0.55 because parts compare as numbers, 55 > 9.
    const Case cases[] = {
        {"newer version, addresses trimmed",
         json(200, R"({"ok": true, "platform": "x", "version": " 1.0.56 ", "download_url": "  https://dl.example/z.exe ",
                        "release_notes_url": "\thttps://notes.example/1.0.56\n", "extra": [1, 2]})"),
         {kRunning, "1.0.56", true, "https://dl.example/z.exe", "https://notes.example/1.0.56", false}},
        {"1.0.55 against 1.0.9 compares by numbers", json(200, R"({"ok": true, "version": "1.0.9"})"),
         {kRunning, "1.0.9", false, "", "", false}},
        {"same version", json(200, R"({"ok": true, "version": "1.0.55"})"), {kRunning, "1.0.55", false, "", "", false}},
        {"signs are numbers too", json(200, R"({"ok": true, "version": "+1.0.+56"})"),
         {kRunning, "+1.0.+56", true, "", "", false}},
        {"status 500 with a valid body", json(500, R"({"ok": true, "version": "1.0.56"})"), {kRunning}},
        {"ok false", json(200, R"({"ok": false, "version": "1.0.56", "message": "try later"})"), {kRunning}},
        {"ok missing", json(200, R"({"version": "1.0.56"})"), {kRunning}},
        {"two parts", json(200, R"({"ok": true, "version": "1.0"})"), {kRunning}},
        {"a letter", json(200, R"({"ok": true, "version": "1.0.5a"})"), {kRunning}},
        {"an empty part", json(200, R"({"ok": true, "version": "1..5"})"), {kRunning}},
        {"a space inside a part", json(200, R"({"ok": true, "version": "1. 0.5"})"), {kRunning}},
        {"beyond 64 bits", json(200, R"({"ok": true, "version": "1.0.9223372036854775808"})"), {kRunning}},
        {"empty version", json(200, R"({"ok": true, "version": ""})"), {kRunning}},
        {"an error page that is not JSON", json(502, "<html><body>Bad gateway</body></html>"), {kRunning}},
        {"a member of the wrong type", json(200, R"({"ok": "yes", "version": "1.0.56"})"), {kRunning}},
        {"empty body", json(200, ""), {kRunning}},
    };
    // A new server per case keeps one case's queued reply or recorded request out of the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer server;
        server.Enqueue(c.reply);
        EXPECT_EQ(checkerFor(server).Check(), c.want);
    }
}

TEST(UpdateCheck, TheRequest) {
    HttpServer server;
    server.Enqueue({.body = R"({"ok": true, "version": "1.0.56"})"});
    (void)checkerFor(server).Check();
    auto got = server.Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "GET");
    EXPECT_EQ(got[0].target, "/v1/" + update::platformName());
    EXPECT_EQ(got[0].HeaderValue("Accept"), "application/json");
    EXPECT_EQ(got[0].body, "");
#ifdef _WIN32
    EXPECT_EQ(update::platformName(), "windows");
#else
    EXPECT_EQ(update::platformName(), "linux");
#endif
}

TEST(UpdateCheck, AtMost32768BytesOfTheReplyAreRead) {
    // A valid reply padded to exactly `size` bytes, its closing brace last.
    auto padded = [](std::size_t size) {
        std::string head = R"({"ok": true, "version": "1.0.56", "pad": ")";
        std::string tail = "\"}";
        // Filling the gap between head and tail with 'x' gives exactly `size` bytes, so the
        // closing brace is the last byte and the JSON parses only when read whole.
        return head + std::string(size - head.size() - tail.size(), 'x') + tail;
    };
    // 32768 bytes is read and parsed; one byte more, or 1 MiB, yields no Latest while Offline
    // stays false, so an oversize reply counts as invalid, not as unreachable.
    for (auto [size, read] : {std::pair{std::size_t{32768}, true}, std::pair{std::size_t{32769}, false},
                              std::pair{std::size_t{1} << 20, false}}) {
        SCOPED_TRACE(size);
        HttpServer server;
        server.Enqueue({.body = padded(size)});
        update::Info info = checkerFor(server).Check();
        EXPECT_EQ(info.Latest, read ? "1.0.56" : "");
        EXPECT_FALSE(info.Offline);
    }
}

TEST(UpdateCheck, UnreachableServerIsOffline) {
    // The URL is taken while the server runs and the server is then destroyed, leaving a loopback
    // address with nothing listening.
    std::string closed;
    {
        HttpServer gone;
        closed = gone.Url("");
    }
    // A refused connection, a malformed IPv6 host and text that is no URL all report Offline with
    // no version.
    for (const std::string& endpoint : {closed, std::string("http://[::1"), std::string("not an address at all")}) {
        SCOPED_TRACE(endpoint);
        update::Info info = update::Checker(endpoint, update::platformName).Check();
        EXPECT_EQ(info, (update::Info{kRunning, "", false, "", "", true}));
    }
}

TEST(UpdateCheck, NoPlatformNoRequest) {
    HttpServer server;
    // An empty platform name makes Check return only the running version without contacting the
    // server.
    update::Info info = update::Checker(server.Url(""), [] { return std::string(); }).Check();
    EXPECT_EQ(info, update::Info{kRunning});
    EXPECT_TRUE(server.Requests().empty());
}

TEST(UpdateCheck, AServerThatNeverAnswersEndsWithinTheLimit) {
    HttpServer server;
    // never = true queues a reply the server never sends, so only the checker's request limit can
    // end the call.
    server.Enqueue({.never = true});
    update::Checker checker = checkerFor(server);
    const auto start = std::chrono::steady_clock::now();
    update::Info info = checker.Check();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(info.Offline);
    EXPECT_EQ(info.Latest, "");
    // Ten times the limit on a loaded machine; and not a quick give-up.
    EXPECT_LT(took, 10 * update::kRequestLimit);
    // Elapsed time must reach the limit less 500 ms of slack, showing the checker waited rather
    // than failing fast.
    EXPECT_GE(took, update::kRequestLimit - std::chrono::milliseconds(500));
}

TEST(UpdateCheck, VersionServerAddressFromTheEnvironment) {
    HttpServer server;
    struct Case {
        std::optional<std::string> value;
        std::string want;
    };
    const std::string base = server.Url("");
    // Surrounding whitespace and trailing slashes are trimmed from the environment value, while an
    // inner path such as /api is kept.
    const Case cases[] = {
        {"  " + base + "//  ", base},
        {"\t" + base + "/api/ ", base + "/api"},
        {base, base},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.value);
        testsupport::ScopedEnv env("ZEVRUNDJ_VERSION_URL", c.value);
        update::Checker checker = update::New();
        EXPECT_EQ(checker.Endpoint(), c.want);
    }
    {
        // The trimmed address is used for a real request, whose target must still be exactly
        // /v1/<platform>.
        testsupport::ScopedEnv env("ZEVRUNDJ_VERSION_URL", "  " + base + "//  ");
        server.Enqueue({.body = R"({"ok": true, "version": "2.0.0"})"});
        update::Info info = update::New().Check();
        EXPECT_TRUE(info.UpdateAvailable);
        ASSERT_EQ(server.Requests().size(), 1u);
        EXPECT_EQ(server.Requests()[0].target, "/v1/" + update::platformName());
    }
    // Unset, empty or only spaces: the maker's server, over HTTPS.
    for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>(""),
                                             std::optional<std::string>(" / ")}) {
        testsupport::ScopedEnv env("ZEVRUNDJ_VERSION_URL", value);
        const std::string endpoint = update::New().Endpoint();
        EXPECT_EQ(endpoint.rfind("https://", 0), 0u) << endpoint;
        EXPECT_NE(endpoint.back(), '/');
    }
}

TEST(UpdateCheck, InfoJSONLeavesOutEmptyTexts) {
    // An empty latest, downloadUrl or releaseNotesUrl is left out of the JSON, while current and
    // both booleans always appear.
    EXPECT_EQ(*core::json::Encode(update::Info{kRunning}),
              R"({"current":"1.0.55","updateAvailable":false,"offline":false})");
    EXPECT_EQ(*core::json::Encode(update::Info{kRunning, "1.0.56", true, "https://dl", "", false}),
              R"({"current":"1.0.55","latest":"1.0.56","updateAvailable":true,"downloadUrl":"https://dl","offline":false})");
    EXPECT_EQ(*core::json::Encode(update::Info{kRunning, "1.0.56", true, "", "https://n", true}),
              R"({"current":"1.0.55","latest":"1.0.56","updateAvailable":true,"releaseNotesUrl":"https://n","offline":true})");
}

TEST(Versions, CompareAndValidate) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"1.0.55", "1.0.9", 1},  {"1.1", "1.1.0", 0},    {"2", "1.9.9", 1},    {"1.0.x", "1.0.0", 0},
        {"1.0.0.9", "1.0.0", 0}, {"-1.0.0", "0.0.0", -1}, {"0.0.9223372036854775807", "0.0.-9223372036854775808", 1},
    };
    // Each pair is checked in both orders so the comparison is antisymmetric; only the sign of the
    // result is tested.
    for (const Case& c : cases) {
        const auto got = update::compareVersions(c.a, c.b);
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
        const auto back = update::compareVersions(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
    }
    for (const char* valid : {"1.0.55", "+1.-2.3", "0.0.9223372036854775807"}) {
        EXPECT_TRUE(update::isValidVersion(valid)) << valid;
    }
    // Valid means exactly three parts, each at most one sign followed by digits that fit a signed
    // 64-bit integer, with no spaces and no empty part.
    for (const char* invalid : {"1.0", "1.0.0.0", "1..0", "1.0.", " 1.0.0", "1.0.0 ", "1.+-2.3", "1.0x.0", "", "..",
                                "1.0.99999999999999999999"}) {
        EXPECT_FALSE(update::isValidVersion(invalid)) << invalid;
    }
}

TEST(Versions, OnlyTransportFailuresAreConnectivity) {
    // Transport failures such as a failed name lookup, and errors already wrapped by
    // connectivityError, count as connectivity; plain error texts do not, even ones that mention
    // the version server.
    EXPECT_TRUE(update::isConnectivityError(core::Error::Wrap("GET x", platform::http::errNameLookup)));
    EXPECT_TRUE(update::isConnectivityError(update::connectivityError(core::Error::Wrap("GET x", platform::http::errTLS))));
    EXPECT_FALSE(update::isConnectivityError(core::Error::New("the version server returned an invalid response")));
    EXPECT_FALSE(update::isConnectivityError(core::Error::New("Version check failed.")));
    // connectivityError puts "version server unavailable: " in front of the wrapped error's text.
    EXPECT_EQ(update::connectivityError(core::Error::New("connection refused")).Text(),
              "version server unavailable: connection refused");
}

}  // namespace
