// The version server's reply: the first byte picks the HTTP status, the rest
// is the body. An accepted reply has a 2xx status and "ok" true; what it
// makes of the release is a valid version or nothing, an update only when
// that version is newer, and writes as JSON that reads back.
#include <array>

#include "core/json.h"
#include "fuzz_support.h"
#include "update/checker.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    constexpr std::array<int, 8> kStatuses{200, 201, 204, 299, 300, 404, 500, 503};
    const int status = size > 0 ? kStatuses[data[0] % kStatuses.size()] : 200;
    std::string_view body = size > 0 ? fuzz::Text(data + 1, size - 1) : std::string_view();

    update::releaseResponse reply;
    auto decoded = update::decodeReply(status, body, reply);
    if (!decoded) {
        FUZZ_CHECK(!decoded.error().Text().empty());
        return 0;
    }
    FUZZ_CHECK(status >= 200 && status <= 299 && reply.OK);

    update::Info info;
    info.Current = "1.0.55";
    update::applyRelease(reply, info);
    if (info.Latest.empty()) {
        FUZZ_CHECK(!info.UpdateAvailable && info.DownloadURL.empty() && info.ReleaseNotesURL.empty());
    } else {
        FUZZ_CHECK(update::isValidVersion(info.Latest));
        FUZZ_CHECK(update::compareVersions(info.Latest, info.Latest) == 0);
        const auto newer = update::compareVersions(info.Latest, info.Current);
        const auto older = update::compareVersions(info.Current, info.Latest);
        FUZZ_CHECK((newer > 0) == (older < 0) && (newer == 0) == (older == 0));
        FUZZ_CHECK(info.UpdateAvailable == (newer > 0));
    }
    auto text = core::json::Encode(info);
    FUZZ_CHECK(text.has_value());
    FUZZ_CHECK(core::json::Parse(*text).has_value());
    return 0;
}
