/*
 * Checks config::CheckEndpoint against a table of URLs. https passes for any host, and plain http
 * passes only for loopback hosts. Other schemes and URLs without a host fail with an invalid-URL
 * error instead.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/addresses.h"

namespace {

TEST(Addresses, PlainHTTPOnlyForThisMachine) {
    struct Case {
        std::string url;
        std::string error;  // empty: accepted
    };
    auto cleartext = [](const std::string& url) {
        return "endpoint URL \"" + url + "\" must use https:// (plain http:// only reaches this machine)";
    };
    auto invalid = [](const std::string& url) { return "invalid endpoint URL \"" + url + "\""; };
    // Loopback means a 127.x.y.z address with valid octets, localhost in any case, or [::1]. The
    // user part before @ is ignored and the host after it decides, so host names that only begin
    // with loopback text are rejected.
    const Case cases[] = {
        {"https://api.openai.com/v1/responses", ""},
        {"https://10.0.0.5:8443/v1/messages", ""},
        {"http://127.0.0.1:8080/v1/messages", ""},
        {"http://127.3.2.1/x", ""},
        {"http://localhost:9000/v1/responses", ""},
        {"http://LocalHost/x", ""},
        {"http://[::1]:9000/x", ""},
        {"http://user@127.0.0.1/x", ""},
        {"http://api.openai.com/v1/responses", cleartext("http://api.openai.com/v1/responses")},
        {"http://10.0.0.5:8080/x", cleartext("http://10.0.0.5:8080/x")},
        {"http://127.0.0.1.example.com/x", cleartext("http://127.0.0.1.example.com/x")},
        {"http://localhost.example.com/x", cleartext("http://localhost.example.com/x")},
        {"http://127.0.0.1@example.com/x", cleartext("http://127.0.0.1@example.com/x")},
        {"http://127.0.0.256/x", cleartext("http://127.0.0.256/x")},
        {"http://[::2]/x", cleartext("http://[::2]/x")},
        {"ftp://127.0.0.1/x", invalid("ftp://127.0.0.1/x")},
        {"not a url", invalid("not a url")},
        {"https:///path", invalid("https:///path")},
        {"http://:80/x", invalid("http://:80/x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto checked = config::CheckEndpoint(c.url);
        // An empty expected error marks an accepted URL; for any other case the error text must
        // match exactly.
        if (c.error.empty()) {
            EXPECT_TRUE(checked) << checked.error().Text();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().Text(), c.error);
        }
    }
}

}  // namespace
