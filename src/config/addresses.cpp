/*
 * Supplies the program's fixed outside addresses and lets the two model endpoints and the version
 * server be overridden from environment variables. It also vets an endpoint URL before use.
 * CheckEndpoint parses only what it needs, the scheme and the host, and allows plain http only to
 * loopback hosts.
 */
#include "config/addresses.h"

#include <charconv>
#include <string_view>

#include "core/unicode.h"
#include "platform/env.h"

namespace config {

namespace {

constexpr std::string_view kTinkerHost = "https://tinker.thinkingmachines.dev";
constexpr std::string_view kTinkerMessagesPath = "/services/tinker-prod/anthropic/api/v1/messages";
constexpr std::string_view kOpenAIResponses = "https://api.openai.com/v1/responses";
constexpr std::string_view kWebsite = "https://zevrun.com";
constexpr std::string_view kHelpPage = "https://zevrun.com/help";
constexpr std::string_view kTinkerKeysPage = "https://tinker-console.thinkingmachines.ai/keys";
constexpr std::string_view kOpenAIKeysPage = "https://platform.openai.com/api-keys";
constexpr std::string_view kVersionServer = "https://version.zevrun.com";

// An unset variable and an empty one both give the fallback.
std::string fromEnvironment(std::string_view variable, std::string fallback) {
    if (auto value = platform::Getenv(variable); value && !value->empty()) return *value;
    return fallback;
}

bool isIPv4Loopback(std::string_view host) {
    int parts = 0;
    while (true) {
        unsigned value = 256;
        auto [end, ec] = std::from_chars(host.data(), host.data() + host.size(), value);
        if (ec != std::errc() || value > 255 || end == host.data() || (parts == 0 && value != 127)) return false;
        ++parts;
        host.remove_prefix(static_cast<std::size_t>(end - host.data()));
        if (host.empty()) return parts == 4;
        if (host[0] != '.' || parts == 4) return false;
        host.remove_prefix(1);
    }
}

bool isLoopback(std::string_view host) {
    std::string lower(host);
    for (char& c : lower) {
        // Lowers ASCII letters only, so "LOCALHOST" matches as well.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower == "localhost" || lower == "[::1]" || isIPv4Loopback(lower);
}

}  // namespace

core::Status CheckEndpoint(std::string_view url) {
    const bool secure = url.starts_with("https://");
    if (!secure && !url.starts_with("http://")) return core::Fail("invalid endpoint URL \"" + std::string(url) + "\"");
    std::string_view authority = url.substr(url.find("://") + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (host.starts_with('[')) {
        // A bracketed IPv6 host keeps its brackets, which is the form isLoopback compares against.
        // With no closing bracket the host becomes empty and the URL is rejected.
        host = host.substr(0, host.find(']') == std::string_view::npos ? 0 : host.find(']') + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    if (host.empty()) return core::Fail("invalid endpoint URL \"" + std::string(url) + "\"");
    if (!secure && !isLoopback(host)) {
        return core::Fail("endpoint URL \"" + std::string(url) +
                          "\" must use https:// (plain http:// only reaches this machine)");
    }
    return {};
}

std::string TinkerMessagesURL() {
    return fromEnvironment("ZEVRUN_TINKER_URL", std::string(kTinkerHost) + std::string(kTinkerMessagesPath));
}

std::string OpenAIResponsesURL() { return fromEnvironment("ZEVRUN_OPENAI_URL", std::string(kOpenAIResponses)); }

PageLinks PageLinkAddresses() {
    return {std::string(kHelpPage), std::string(kWebsite), std::string(kTinkerKeysPage), std::string(kOpenAIKeysPage)};
}

std::string VersionServerURL() {
    // Trims first, then drops every trailing slash, so a value ending in "//" loses both. A value
    // made only of spaces and slashes falls back to the built-in server.
    std::string url(core::unicode::TrimSpace(fromEnvironment("ZEVRUNDJ_VERSION_URL", "")));
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url.empty() ? std::string(kVersionServer) : url;
}

}  // namespace config
