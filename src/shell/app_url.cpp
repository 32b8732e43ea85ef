/*
 * Decides whether a URI lies under an origin and, for one that does, maps it to a page path.
 * PagePathOf checks the origin with IsUnderOrigin, cuts query and fragment, percent-decodes, and
 * drops leading slashes.
 */
#include "shell/app_url.h"

namespace shell {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool IsUnderOrigin(std::string_view uri, std::string_view origin) {
    if (!uri.starts_with(origin)) return false;
    return uri.size() == origin.size() || uri[origin.size()] == '/';
}

std::optional<std::string> PagePathOf(std::string_view uri, std::string_view origin) {
    if (!IsUnderOrigin(uri, origin)) return std::nullopt;
    std::string_view raw = uri.substr(origin.size());
    raw = raw.substr(0, raw.find_first_of("?#"));
    std::string path;
    path.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            path.push_back(raw[i]);
            continue;
        }
        // Two characters must follow the '%', so a trailing "%4" or "%" refuses the whole path.
        if (i + 2 >= raw.size()) return std::nullopt;
        int high = HexValue(raw[i + 1]);
        int low = HexValue(raw[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
        // E.g. "%41" gives 4*16+1 = 65, the byte 'A'.
        path.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    std::size_t start = path.find_first_not_of('/');
    // An empty path or only slashes ("", "/", "///") names the root page; otherwise "/a/b" becomes
    // "a/b".
    if (start == std::string::npos) return std::string("index.html");
    return path.substr(start);
}

}  // namespace shell
