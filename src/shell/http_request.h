#pragma once

// The head of one HTTP/1.x request as browser mode reads it from a peer:
// request line and header lines, checked before any body is read.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

// Bodies past this size are refused before they are read.
inline constexpr std::size_t kMaxRequestBodyBytes = 1024 * 1024;

bool EqualsIgnoringCase(std::string_view a, std::string_view b);
// Trims the optional white space (spaces and tabs) around a header value.
std::string_view TrimOWS(std::string_view s);

struct HttpRequest {
    std::string Method;
    std::string Path;
    std::string Query;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    bool KeepAlive = true;
    // From Content-Length; a POST always has one.
    std::optional<std::size_t> ContentLength;

    std::vector<std::string_view> All(std::string_view name) const;
    std::optional<std::string_view> One(std::string_view name) const;
};

// Why a head is refused: the status to answer with (the connection closes).
struct HeadRejection {
    int Status;
    std::string Reason;
    std::string Text;
};

// Reads a head: the bytes before the blank line that ends it. Folded header
// lines, Transfer-Encoding, malformed or conflicting Content-Length, a POST
// without one and a body past kMaxRequestBodyBytes are refused.
std::expected<HttpRequest, HeadRejection> ParseRequestHead(std::string_view head);

}  // namespace shell
