/*
 * Parses an HTTP/1.x request head without reading the body. The request line must have exactly
 * three space-separated parts. The target is split at its first '?' into Path and Query, and
 * header lines are kept in order with duplicates. KeepAlive then follows from the version and any
 * Connection "close" option. ContentLength comes from every Content-Length header, and all of them
 * must agree. All and One look headers up by name without regard to case. Any refusal carries the
 * status to answer with.
 */
#include "shell/http_request.h"

#include <algorithm>

namespace shell {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // Folds ASCII letters only, so bytes outside A–Z must match exactly.
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::string_view TrimOWS(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> HttpRequest::All(std::string_view name) const {
    std::vector<std::string_view> found;
    for (const auto& [n, v] : Headers) {
        if (EqualsIgnoringCase(n, name)) found.push_back(v);
    }
    return found;
}

std::optional<std::string_view> HttpRequest::One(std::string_view name) const {
    auto found = All(name);
    if (found.empty()) return std::nullopt;
    // With repeated headers, the first one in arrival order wins.
    return found.front();
}

std::expected<HttpRequest, HeadRejection> ParseRequestHead(std::string_view head) {
    auto bad = [](std::string text) { return std::unexpected(HeadRejection{400, "Bad Request", std::move(text)}); };
    auto lengthRequired = [] {
        return std::unexpected(HeadRejection{411, "Length Required", "send the body with a Content-Length"});
    };

    // A head with no CRLF is taken as a request line alone, with no headers.
    std::size_t lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    std::size_t sp1 = requestLine.find(' ');
    // Exactly two spaces are required: "GET /a HTTP/1.1" passes, while "GET /a b HTTP/1.1" or a
    // line with a single space is refused.
    std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos ||
        requestLine.find(' ', sp2 + 1) != std::string_view::npos) {
        return bad("malformed request line");
    }
    std::string_view method = requestLine.substr(0, sp1);
    std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = requestLine.substr(sp2 + 1);
    // Only uppercase ASCII letters are accepted, so "get" or "M-SEARCH" is refused.
    if (method.empty() || !std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
        return bad("malformed request method");
    }
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return bad("unsupported HTTP version");
    if (target.empty() || target.front() != '/') return bad("request target must be a path");

    HttpRequest req;
    req.Method = std::string(method);
    // For example, "/api/x?token=T" gives Path "/api/x" and Query "token=T". Without a '?', Query
    // stays empty. Neither part is percent-decoded here.
    std::size_t q = target.find('?');
    req.Path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) req.Query = std::string(target.substr(q + 1));
    // HTTP/1.0 closes by default; HTTP/1.1 stays open unless a Connection option says "close".
    req.KeepAlive = version == "HTTP/1.1";

    std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
    while (!rest.empty()) {
        std::size_t end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        // An empty line inside the head is also refused here, since the head excludes its ending
        // blank line.
        if (line.empty() || line.front() == ' ' || line.front() == '\t') return bad("folded header lines are not accepted");
        std::size_t colon = line.find(':');
        // A colon in the first position means an empty header name.
        if (colon == std::string_view::npos || colon == 0) return bad("malformed header line");
        std::string_view name = line.substr(0, colon);
        if (name.find_first_of(" \t") != std::string_view::npos) return bad("malformed header name");
        req.Headers.emplace_back(std::string(name), std::string(TrimOWS(line.substr(colon + 1))));
    }
    for (auto value : req.All("Connection")) {
        // Using <= lets a trailing empty option be examined. For example, "keep-alive, Close"
        // yields "keep-alive" and then "Close", which turns KeepAlive off.
        for (std::size_t at = 0; at <= value.size();) {
            std::size_t comma = value.find(',', at);
            auto option = TrimOWS(value.substr(at, comma == std::string_view::npos ? value.npos : comma - at));
            if (EqualsIgnoringCase(option, "close")) req.KeepAlive = false;
            if (comma == std::string_view::npos) break;
            at = comma + 1;
        }
    }

    // Refused with 411 whatever the value, so chunked or other encoded bodies are never read.
    if (!req.All("Transfer-Encoding").empty()) return lengthRequired();
    for (auto value : req.All("Content-Length")) {
        // At most 18 digits keeps the value below 10^18, within the range of unsigned long long,
        // so stoull cannot throw for overflow.
        if (value.empty() || value.size() > 18 ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return bad("malformed Content-Length");
        }
        std::size_t n = std::stoull(std::string(value));
        // Repeats are compared by value: "5" and "05" agree, while "5" and "6" are refused.
        if (req.ContentLength && *req.ContentLength != n) return bad("conflicting Content-Length headers");
        req.ContentLength = n;
    }
    // Other methods may omit the length; a POST without one gets 411.
    if (req.Method == "POST" && !req.ContentLength) return lengthRequired();
    // Checked against the head alone, so an oversized body is refused before any of it is read.
    if (req.ContentLength && *req.ContentLength > kMaxRequestBodyBytes) {
        return std::unexpected(HeadRejection{413, "Content Too Large", "request body is too large"});
    }
    return req;
}

}  // namespace shell
