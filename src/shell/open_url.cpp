#include "shell/open_url.h"

#include <string>

namespace shell {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The scheme as RFC 3986 spells it (ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
// up to the first ":"), lower-cased; empty when the text does not begin with one.
std::string SchemeOf(std::string_view url) {
    if (url.empty() || !IsAlpha(url.front())) return {};
    std::string scheme;
    for (char c : url) {
        if (c == ':') return scheme;
        if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return {};
        scheme.push_back(AsciiLower(c));
    }
    return {};
}

// The host part of "//authority" after the scheme, without user information and port.
std::string_view HostOf(std::string_view rest) {
    if (!rest.starts_with("//")) return {};
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) return authority.substr(0, authority.find(']') + 1);  // IPv6 literal
    return authority.substr(0, authority.find(':'));
}

}  // namespace

core::Status CheckWebLink(std::string_view url) {
    auto refuse = [&](std::string_view why) {
        return core::Fail("refusing to open \"" + std::string(url) + "\": " + std::string(why));
    };
    // Spaces and control characters never belong in a link, and a browser's
    // command line must not receive them.
    for (char c : url) {
        auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F) return refuse("the link contains spaces or control characters");
    }
    std::string scheme = SchemeOf(url);
    if (scheme != "http" && scheme != "https") return refuse("only http and https links are opened");
    if (HostOf(url.substr(scheme.size() + 1)).empty()) return refuse("the link names no host");
    return {};
}

}  // namespace shell
