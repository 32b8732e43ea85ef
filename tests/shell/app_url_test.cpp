/*
 * Table-driven checks of shell::IsUnderOrigin and shell::PagePathOf against one fixed origin. The
 * first accepts only the exact scheme and host, with the host's case kept, and no port or user
 * part. The second turns an in-origin URI into a percent-decoded relative path, defaults to
 * index.html, and returns nullopt for broken escapes, an encoded NUL and other origins.
 */
#include "shell/app_url.h"

#include <gtest/gtest.h>

namespace {

constexpr std::string_view kOrigin = "https://zevrun.localhost";

TEST(AppURL, OnlyTheOriginItselfBelongsToTheApp) {
    struct Case {
        std::string_view uri;
        bool own;
    };
    // Each false case only looks like the origin: a longer host, an added port, a user part that
    // moves the real host after '@', another scheme or letter case, the origin inside another
    // site's path, and an empty text.
    const Case cases[] = {
        {"https://zevrun.localhost", true},
        {"https://zevrun.localhost/", true},
        {"https://zevrun.localhost/index.html?x=1#top", true},
        {"https://zevrun.localhost.example/", false},
        {"https://zevrun.localhost:8443/", false},
        {"https://zevrun.localhost@evil.example/", false},
        {"http://zevrun.localhost/", false},
        {"https://ZEVRUN.localhost/", false},
        {"https://evil.example/https://zevrun.localhost/", false},
        {"about:blank", false},
        {"", false},
    };
    // Streaming the URI names the failing case in the test output.
    for (const Case& c : cases) EXPECT_EQ(shell::IsUnderOrigin(c.uri, kOrigin), c.own) << c.uri;
}

TEST(AppURL, RequestsNameTheirPageFile) {
    struct Case {
        std::string_view uri;
        std::optional<std::string> path;
    };
    // Query and fragment are dropped, extra leading slashes are removed, and decoding happens
    // after splitting. For example, "/assets%2Fapp%20icon.png" becomes "assets/app icon.png".
    const Case cases[] = {
        {"https://zevrun.localhost", "index.html"},
        {"https://zevrun.localhost/", "index.html"},
        {"https://zevrun.localhost/?v=2", "index.html"},
        {"https://zevrun.localhost/app.js", "app.js"},
        {"https://zevrun.localhost/assets/logo.png#x", "assets/logo.png"},
        {"https://zevrun.localhost//style.css", "style.css"},
        {"https://zevrun.localhost/assets%2Fapp%20icon.png", "assets/app icon.png"},
        {"https://zevrun.localhost/%7e", "~"},
        // Decoded ".." is returned as it is: page files are looked up by exact name.
        {"https://zevrun.localhost/%2e%2e/secret", "../secret"},
        {"https://zevrun.localhost/bad%", std::nullopt},
        {"https://zevrun.localhost/bad%4", std::nullopt},
        {"https://zevrun.localhost/bad%zz", std::nullopt},
        {"https://zevrun.localhost/nul%00.html", std::nullopt},
        {"https://other.example/app.js", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(shell::PagePathOf(c.uri, kOrigin), c.path) << c.uri;
}

}  // namespace
