#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/http.h"

// Pieces the libcurl and WinHTTP implementations share, so both word their
// results the same way. Not for callers outside platform/http*.
namespace platform::http::detail {

// "<METHOD> <url>: <cause text>", keeping `cause` reachable through Is().
// With a detail it reads "<METHOD> <url>: <cause text>: <detail>".
core::Error RequestError(const Request& request, const core::Error& cause, std::string_view detail = {});

// "<METHOD> <url>: <detail>" for a failure that has no sentinel of its own;
// Is(errTransport) holds.
core::Error TransportError(const Request& request, std::string_view detail);

// The standard reason phrase for a status code ("Not Found"), or "" when the
// code has none. HTTP/2 sends no reason, so one is made up from the code.
std::string_view StandardReason(int status);

// "404 Not Found" from the code and the reason as received; an empty reason
// falls back to the standard one.
std::string StatusLine(int status, std::string_view reason);

// Library messages start with a capital ("Connection reset by peer"); the
// program's error texts start lower case. Acronyms ("SSL ...") stay as they are.
std::string LowerFirst(std::string text);

// Refuses a request whose header would not be one header line: a name that
// is not an HTTP token, or a value holding CR, LF or NUL (a key pasted with a
// line break would otherwise smuggle in header lines of its own). The text
// names the header, never its value.
core::Status CheckHeaders(const Request& request);

// Trims spaces and tabs at both ends (header values come with optional space).
std::string_view TrimSpace(std::string_view s);

}  // namespace platform::http::detail
