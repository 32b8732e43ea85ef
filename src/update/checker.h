#pragma once

// Whether the maker's version server knows a newer version for this
// platform. The check never fails: every problem ends up in its result.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"

namespace update {

// What the About dialog shows.
struct Info {
    std::string Current;          // the running version
    std::string Latest;           // the server's version, only when valid
    bool UpdateAvailable = false;
    std::string DownloadURL;
    std::string ReleaseNotesURL;
    bool Offline = false;         // the server could not be reached

    bool operator==(const Info&) const = default;
};

// {"current", "latest", "updateAvailable", "downloadUrl", "releaseNotesUrl",
// "offline"}; "latest" and the two addresses are left out when empty.
void Write(core::json::Writer& w, const Info& v);

// The version server's reply; members it lacks stay empty.
struct releaseResponse {
    bool OK = false;
    std::string Platform;
    std::string Version;
    std::string DownloadURL;
    std::string ReleaseNotesURL;
    std::string Error;
    std::string Message;
};
core::Status Read(const core::json::Value& v, releaseResponse& out, std::string_view path);

// A reply with this HTTP status and body, decoded: success only for a 2xx
// status with "ok" true; otherwise the server's trimmed message, or a fixed
// text when it gave none or the body is not a reply at all.
core::Status decodeReply(int status, std::string_view body, releaseResponse& reply);
// Fills in Latest, the addresses and UpdateAvailable from an accepted reply,
// comparing with info.Current; a reply without a valid version changes nothing.
void applyRelease(const releaseResponse& reply, Info& info);

// At most this much of a reply is read; a longer one does not decode.
inline constexpr std::size_t kMaxReplyBytes = 32768;
// The whole exchange, reading the reply included.
inline constexpr std::chrono::milliseconds kRequestLimit{8000};

// The platform whose release this build asks for: "windows" or "linux".
std::string platformName();

class Checker {
public:
    // The version server's base address without a trailing "/".
    Checker(std::string endpoint, std::function<std::string()> platform,
            std::chrono::milliseconds limit = kRequestLimit);

    // Asks the server and compares with the running version; any thread.
    Info Check(const core::Context& ctx = core::Context()) const;

    // GET <endpoint><path> into `reply`; a failure to reach the server is a
    // connectivity error, a refusal or an unreadable reply is not.
    core::Status get(const core::Context& ctx, std::string_view path, releaseResponse& reply) const;

    const std::string& Endpoint() const { return endpoint_; }

private:
    std::chrono::milliseconds limit_;
    std::string endpoint_;
    std::function<std::string()> platform_;
};

// The checker for this build: the version server's address (or
// ZEVRUNDJ_VERSION_URL) and this platform.
Checker New();

// "version server unavailable: <cause>", keeping the cause reachable.
core::Error connectivityError(const core::Error& cause);
// True for errors that mean the server was not reached: a connectivity
// error or a transport failure of the HTTP client.
bool isConnectivityError(const core::Error& err);

// Exactly three "."-separated parts, each a decimal integer that fits in 64
// bits (an optional sign, nothing else).
bool isValidVersion(std::string_view text);
// The first three parts as integers; a part that is not one counts as 0.
std::array<std::int64_t, 3> versionParts(std::string_view text);
// Below, equal to or above 0 as a is older than, the same as or newer than b.
std::int64_t compareVersions(std::string_view a, std::string_view b);

}  // namespace update
