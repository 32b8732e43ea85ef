#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

// The one HTTP client of the program (update check, VirtualDJ's local
// endpoint, the model providers). Linux uses libcurl, Windows WinHTTP.
namespace platform::http {

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::string body;
    // Overall limit for the whole exchange (connect, send, headers, body);
    // zero means only the context limits it.
    std::chrono::milliseconds timeout{0};
    // At most this many body bytes are read; the rest is left unread and
    // Response::truncated is set. Zero means no cap.
    std::size_t maxBodyBytes = 0;
};

struct Response {
    int status = 0;
    // Status code and reason as the server sent them, e.g. "503 Service Unavailable".
    std::string statusLine;
    std::vector<Header> headers;
    std::string body;
    bool truncated = false;

    // First header with this name (compared without regard to ASCII case), or "".
    std::string HeaderValue(std::string_view name) const;
};

// Transport failures, told apart from HTTP statuses (which are not errors).
// The error returned by Do wraps one of these, or the context's own error
// (core::errCanceled / core::errDeadlineExceeded) when the context ended.
extern const core::Error errConnectionRefused;  // "connection refused"
extern const core::Error errNameLookup;         // "name lookup failed"
extern const core::Error errTLS;                // "TLS handshake failed"
extern const core::Error errTimeout;            // "request timed out"
extern const core::Error errTransport;          // any other transport failure

// Performs one request. Returns the response for any HTTP status; an error
// only when no complete response could be had. Errors read
// "<METHOD> <url>: <what failed>" and never quote the request headers.
// The request goes out as given: no Content-Type or User-Agent of the
// client's own, redirects are returned to the caller, not followed. HTTPS
// certificates are checked against the system's store; the machine itself
// (localhost) is never reached through a proxy.
core::Result<Response> Do(const core::Context& ctx, const Request& request);

}  // namespace platform::http
