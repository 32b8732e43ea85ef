/*
 * Shared HTTP pieces: the error values that request errors wrap, case-insensitive header lookup,
 * and detail helpers that build request errors naming only method and URL, make status lines from
 * a table of standard reasons, lower a plain first word, reject header lines that cannot be sent,
 * and trim whitespace.
 */
#include "platform/http.h"

#include <cctype>

#include "platform/http_internal.h"

namespace platform::http {

// Causes for RequestError and TransportError to wrap, so callers can tell failures apart by cause
// rather than by text.
const core::Error errConnectionRefused = core::Error::New("connection refused");
const core::Error errNameLookup = core::Error::New("name lookup failed");
const core::Error errTLS = core::Error::New("TLS handshake failed");
const core::Error errTimeout = core::Error::New("request timed out");
const core::Error errTransport = core::Error::New("transport failure");

namespace {

// Different lengths never match; otherwise each byte pair is compared after std::tolower, cast to
// unsigned char first.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The first header whose name matches regardless of case wins; a missing header gives "", the same
// as a header present with an empty value.
std::string Response::HeaderValue(std::string_view name) const {
    for (const auto& h : headers) {
        if (EqualFoldASCII(h.name, name)) return h.value;
    }
    return {};
}

namespace detail {

core::Error RequestError(const Request& request, const core::Error& cause, std::string_view detail) {
    // Only the method and the URL: request headers may carry API keys.
    std::string text = request.method + " " + request.url + ": " + cause.Text();
    // A GET of "/items" failing with errTimeout and detail "after 30s" reads "GET /items: request
    // timed out: after 30s".
    if (!detail.empty()) text.append(": ").append(detail);
    return core::Error::WithCause(std::move(text), cause);
}

core::Error TransportError(const Request& request, std::string_view detail) {
    // With a detail, it replaces the text "transport failure", while errTransport stays the cause.
    if (detail.empty()) return RequestError(request, errTransport);
    return core::Error::WithCause(request.method + " " + request.url + ": " + std::string(detail), errTransport);
}

// Codes not listed, such as 418 or 599, give an empty view, which leaves StatusLine without a
// reason.
std::string_view StandardReason(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Content";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 511: return "Network Authentication Required";
        default: return {};
    }
}

// (404, "") gives "404 Not Found", (299, "") gives just "299", and a reason that is given is used
// as it is.
std::string StatusLine(int status, std::string_view reason) {
    std::string line = std::to_string(status);
    if (reason.empty()) reason = StandardReason(status);
    if (!reason.empty()) line.append(" ").append(reason);
    return line;
}

std::string LowerFirst(std::string text) {
    // Only an ordinary capitalised first word: "Recv failure" becomes
    // "recv failure", while "SSL ..." and "OpenSSL/3.0: ..." stay.
    if (text.empty() || !std::isupper(static_cast<unsigned char>(text[0]))) return text;
    // Only the leading run of letters is checked: a capital in it keeps the text, and a non-letter
    // ends the check, so "Recv: X" still becomes "recv: X".
    for (std::size_t i = 1; i < text.size() && std::isalpha(static_cast<unsigned char>(text[i])); ++i) {
        if (std::isupper(static_cast<unsigned char>(text[i]))) return text;
    }
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

core::Status CheckHeaders(const Request& request) {
    auto tokenChar = [](unsigned char c) {
        return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    };
    for (const Header& h : request.headers) {
        bool token = !h.name.empty();
        // The c < 0x80 test keeps isalnum from accepting bytes that a locale may call letters.
        for (unsigned char c : h.name) token = token && c < 0x80 && tokenChar(c);
        // A CR, LF or NUL would split or end the header line; the explicit length 3 keeps the NUL
        // in the searched set.
        const bool oneLine = h.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
        if (!token || !oneLine) {
            // The name is printed only when it is itself valid, and a value is never printed.
            return core::Fail(request.method + " " + request.url + ": header \"" + (token ? h.name : "?") +
                              "\" is not a valid header line; nothing was sent");
        }
    }
    return {};
}

// Leading spaces and tabs go, and trailing ones along with CR and LF, so " text/html\r\n" becomes
// "text/html".
std::string_view TrimSpace(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

}  // namespace detail

}  // namespace platform::http
