/*
 * Checks whether the version server offers a newer release for this platform and reports the
 * outcome as an Info. Check fills in the running version, asks the platform callback for a name,
 * vets the endpoint with config::CheckEndpoint, then calls get for "/v1/<platform>". get sends one
 * bounded HTTP GET and passes the status and body to decodeReply; applyRelease then takes the
 * server's version, when it has three integer parts, and compares it with the running one. Check
 * returns an Info in each case, with Offline set only when the server could not be reached.
 */
#include "update/checker.h"

#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include "buildinfo/buildinfo.h"
#include "config/addresses.h"
#include "core/unicode.h"
#include "platform/http.h"

namespace update {

namespace {

std::string trimmed(std::string_view s) { return std::string(core::unicode::TrimSpace(s)); }

// A decimal integer as the whole text, with an optional sign.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    // std::from_chars takes a leading '-' but not '+', so a '+' is dropped first; "+7" gives 7,
    // while "+-7" is refused so that at most one sign remains.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // ptr != end refuses trailing text such as "1x", and ec refuses values outside 64 bits such as
    // "9223372036854775808".
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// Every "."-separated part, empty ones included.
std::vector<std::string_view> splitDots(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        // "1..2" gives {"1", "", "2"} and "" gives {""}; the empty parts later fail parseInteger.
        std::size_t dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

}  // namespace

void Write(core::json::Writer& w, const Info& v) {
    w.BeginObject();
    w.Member("current", v.Current);
    // An empty Latest means the server gave no valid version, so the key is left out rather than
    // written as "".
    if (!v.Latest.empty()) w.Member("latest", v.Latest);
    w.Member("updateAvailable", v.UpdateAvailable);
    if (!v.DownloadURL.empty()) w.Member("downloadUrl", v.DownloadURL);
    if (!v.ReleaseNotesURL.empty()) w.Member("releaseNotesUrl", v.ReleaseNotesURL);
    w.Member("offline", v.Offline);
    w.EndObject();
}

core::Status Read(const core::json::Value& v, releaseResponse& out, std::string_view path) {
    using core::json::Bind;
    return core::json::DecodeObject(v, path,
                                    {Bind("ok", out.OK), Bind("platform", out.Platform), Bind("version", out.Version),
                                     Bind("download_url", out.DownloadURL),
                                     Bind("release_notes_url", out.ReleaseNotesURL), Bind("error", out.Error),
                                     Bind("message", out.Message)});
}

Checker::Checker(std::string endpoint, std::function<std::string()> platform, std::chrono::milliseconds limit)
    : limit_(limit), endpoint_(std::move(endpoint)), platform_(std::move(platform)) {}

Checker New() { return Checker(config::VersionServerURL(), platformName); }

core::Error connectivityError(const core::Error& cause) { return core::Error::Wrap("version server unavailable", cause); }

bool isConnectivityError(const core::Error& err) {
    namespace http = platform::http;
    // Each kind is tested with Is, so a connectivityError wrapping any of these still matches; a
    // cancelled or expired context also counts as unreached.
    for (const core::Error* kind : {&http::errConnectionRefused, &http::errNameLookup, &http::errTLS, &http::errTimeout,
                                    &http::errTransport, &core::errDeadlineExceeded, &core::errCanceled}) {
        if (err.Is(*kind)) return true;
    }
    return false;
}

core::Status Checker::get(const core::Context& ctx, std::string_view path, releaseResponse& reply) const {
    platform::http::Request request;
    request.method = "GET";
    // The endpoint has no trailing "/", and each path starts with one.
    request.url = endpoint_ + std::string(path);
    request.headers.push_back({"Accept", "application/json"});
    request.timeout = limit_;
    request.maxBodyBytes = kMaxReplyBytes;
    // Every failure of the exchange is one of the transport (an address that
    // does not parse included): the server was not reached.
    auto response = platform::http::Do(ctx, request);
    // Any failure of Do, a timeout or an over-long body included, becomes a connectivity error.
    if (!response) return std::unexpected(connectivityError(response.error()));
    return decodeReply(response->status, response->body, reply);
}

core::Status decodeReply(int status, std::string_view body, releaseResponse& reply) {
    // Decoded before the status is looked at: an error page that is not JSON
    // ends here, as does a reply cut at the limit.
    if (auto decoded = core::json::Decode(body, reply); !decoded) {
        return core::Fail("the version server returned an invalid response");
    }
    // Both are needed: a 200 reply with "ok" false still fails, with the server's message.
    if (status >= 200 && status <= 299 && reply.OK) return {};
    std::string message = trimmed(reply.Message);
    return core::Fail(message.empty() ? "Version check failed." : message);
}

Info Checker::Check(const core::Context& ctx) const {
    Info info;
    info.Current = buildinfo::Current().Version;
    // A missing callback or an empty name returns only Current, with Offline left false.
    const std::string platform = platform_ ? platform_() : std::string();
    if (platform.empty()) return info;
    // An override that would ask another machine over plain http is never
    // used: no check was possible.
    if (auto ok = config::CheckEndpoint(endpoint_); !ok) {
        info.Offline = true;
        return info;
    }
    releaseResponse reply;
    if (auto got = get(ctx, "/v1/" + platform, reply); !got) {
        // A refusal or an unreadable reply leaves Offline false and Latest empty.
        info.Offline = isConnectivityError(got.error());
        return info;
    }
    applyRelease(reply, info);
    return info;
}

void applyRelease(const releaseResponse& reply, Info& info) {
    std::string version = trimmed(reply.Version);
    if (version.empty() || !isValidVersion(version)) return;
    info.Latest = version;
    info.DownloadURL = trimmed(reply.DownloadURL);
    info.ReleaseNotesURL = trimmed(reply.ReleaseNotesURL);
    // "1.10.0" against a current "1.9.3" compares 1 = 1, then 10 > 9, so an update is available.
    info.UpdateAvailable = compareVersions(version, info.Current) > 0;
}

bool isValidVersion(std::string_view text) {
    auto parts = splitDots(text);
    if (parts.size() != 3) return false;
    for (std::string_view part : parts) {
        if (!parseInteger(part)) return false;
    }
    return true;
}

std::array<std::int64_t, 3> versionParts(std::string_view text) {
    std::array<std::int64_t, 3> out{0, 0, 0};
    auto parts = splitDots(text);
    // Parts past the third are ignored and missing ones stay 0, so "2" gives {2, 0, 0}.
    for (std::size_t i = 0; i < out.size() && i < parts.size(); ++i) out[i] = parseInteger(parts[i]).value_or(0);
    return out;
}

std::int64_t compareVersions(std::string_view a, std::string_view b) {
    auto pa = versionParts(a);
    auto pb = versionParts(b);
    // The sign is what counts; a difference could overflow at the extremes.
    for (std::size_t i = 0; i < pa.size(); ++i) {
        // Only the sign is returned, never pa[i] - pb[i].
        if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
    }
    return 0;
}

}  // namespace update
