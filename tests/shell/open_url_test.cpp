/*
 * Tests shell::CheckWebLink, which passes http and https links with any letter case in the scheme
 * and refuses everything else. A refusal's text quotes the whole link and gives one reason: a
 * scheme other than http or https at the very start, spaces or control characters anywhere, or no
 * host after the scheme. Each case asserts the exact text.
 */
#include "shell/open_url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CheckWebLink, OpensWebLinksInAnyCase) {
    for (const char* url : {
             "http://example.com",
             "https://example.com/path?q=1#frag",
             "HTTPS://Example.COM/",
             "hTtP://user:pw@host:8080/x",
             "https://[::1]:8443/",
             "https://b\xc3\xbc" "cher.example/",
         }) {
        // Covers userinfo with a port, a bracketed IPv6 host and raw non-ASCII bytes in the host.
        EXPECT_TRUE(shell::CheckWebLink(url).has_value()) << url;
    }
}

TEST(CheckWebLink, RefusesEverythingElseNamingTheLink) {
    struct Case {
        std::string url;
        std::string why;
    };
    const Case cases[] = {
        {"file:///etc/passwd", "only http and https links are opened"},
        {"javascript:alert(1)", "only http and https links are opened"},
        {"JavaScript:alert(1)", "only http and https links are opened"},
        {"zevrun://app/index.html", "only http and https links are opened"},
        {"steam://run/1", "only http and https links are opened"},
        {"httpx://example.com", "only http and https links are opened"},
        {"https", "only http and https links are opened"},
        {"//example.com/", "only http and https links are opened"},
        {"/etc/passwd", "only http and https links are opened"},
        {"", "only http and https links are opened"},
        // A scheme must start the text: no leading junk that a launcher might strip.
        {"1http://example.com", "only http and https links are opened"},
        {" https://example.com", "the link contains spaces or control characters"},
        {"https://example.com/\n--flag", "the link contains spaces or control characters"},
        {"https://exa mple.com", "the link contains spaces or control characters"},
        {"http:example.com", "the link names no host"},
        {"https:///path", "the link names no host"},
        {"https://user@:80/", "the link names no host"},
        {"https://[::1/", "the link names no host"},
    };
    for (const auto& c : cases) {
        auto status = shell::CheckWebLink(c.url);
        ASSERT_FALSE(status.has_value()) << c.url;
        EXPECT_EQ(status.error().Text(), "refusing to open \"" + c.url + "\": " + c.why);
    }
}

}  // namespace
