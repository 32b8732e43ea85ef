#include "nowplaying/native.h"

#include "nowplaying/sources.h"

namespace nowplaying {

const core::Error errNoActiveSession = core::Error::New("no active Windows media session");

core::Error nothingFound(std::string reason) { return core::Error::WithCause(std::move(reason), errNoActiveSession); }

Native::Native(std::shared_ptr<System> system) : system_(std::move(system)) {}

core::Result<Track> Native::windowsMedia(const core::Context& ctx, Look& look) { return currentWindowsMedia(ctx, look); }
core::Result<Track> Native::mixxx(const core::Context& ctx, Look& look) { return currentMixxx(ctx, look); }
core::Result<Track> Native::djay(const core::Context& ctx, Look& look) { return currentDjay(ctx, look); }
core::Result<Track> Native::virtualDJ(const core::Context& ctx, Look& look) { return currentVirtualDJ(ctx, look); }
core::Result<Track> Native::serato(const core::Context& ctx, Look& look) { return currentSeratoHistory(ctx, look); }

const std::vector<Native::Source>& Native::sources() {
    static const std::vector<Source> chain = {
        {"Windows media session", &Native::windowsMedia},
        {"Mixxx", &Native::mixxx},
        {"djay Pro", &Native::djay},
        {"VirtualDJ", &Native::virtualDJ},
        {"rekordbox", &Native::currentRekordbox},
        {"Serato DJ", &Native::serato},
    };
    return chain;
}

core::Result<Track> Native::Current(const core::Context& ctx) {
    Look look(*system_);
    std::optional<core::Error> first;
    for (const Source& source : sources()) {
        auto track = (this->*source.run)(ctx, look);
        if (track) return track;
        if (!first) first = track.error();
    }
    // Only the first source's error can reach the caller; finding nothing is
    // reported as the one shared error.
    if (first->Is(errNoActiveSession)) return std::unexpected(errNoActiveSession);
    return std::unexpected(*first);
}

std::vector<Native::SourceReport> Native::Explain(const core::Context& ctx) {
    Look look(*system_);
    std::vector<SourceReport> reports;
    for (const Source& source : sources()) reports.push_back({source.name, (this->*source.run)(ctx, look)});
    return reports;
}

}  // namespace nowplaying
