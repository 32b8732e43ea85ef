/*
 * Runs an ordered chain of detection sources. Current asks each source through ask, which turns
 * thrown exceptions into errors, and returns the first track found; Explain asks every source,
 * each under its own time limit. WatchChanges builds a ChainWatch that holds one listener per
 * source that has one and records, per source, whether its last Refresh worked.
 */
#include "nowplaying/native.h"

#include "nowplaying/sources.h"

namespace nowplaying {

// The common cause behind every nothingFound error; Current checks for it with Is to tell "nothing
// playing" apart from real failures.
const core::Error errNoActiveSession = core::Error::New("no active Windows media session");

void Write(core::json::Writer& w, const Track& t) {
    w.BeginObject();
    w.Member("title", t.Title);
    w.Member("artist", t.Artist);
    w.Member("album", t.Album);
    w.Member("genre", t.Genre);
    w.Member("bpm", t.BPM);
    w.Member("key", t.Key);
    w.Member("source", t.Source);
    w.Member("detection", t.Detection);
    w.EndObject();
}

// Keeps the specific reason, such as "Mixxx is not running", as the text, while
// Is(errNoActiveSession) still matches.
core::Error nothingFound(std::string reason) { return core::Error::WithCause(std::move(reason), errNoActiveSession); }

Native::Native(std::shared_ptr<System> system) : Native(std::move(system), standardSources()) {}

Native::Native(std::shared_ptr<System> system, std::vector<Source> sources)
    : system_(std::move(system)), sources_(std::move(sources)) {}

std::vector<Native::Source> Native::standardSources() {
    // Adapts a plain function to the run signature by dropping the Native argument; rekordbox
    // calls a member instead, because its deck state lives in Native.
    auto free = [](core::Result<Track> (*source)(const core::Context&, Look&)) {
        return [source](Native&, const core::Context& ctx, Look& look) { return source(ctx, look); };
    };
    // List order is priority: Current stops at the first source that names a track, so an earlier
    // source hides any later one.
    return {
        {kMediaSessionSourceName, free(currentWindowsMedia), listenWindowsMedia},
        {"Mixxx", free(currentMixxx), listenMixxx},
        {"djay Pro", free(currentDjay), listenDjay},
        {"VirtualDJ", free(currentVirtualDJ), listenVirtualDJ},
        {"rekordbox", [](Native& n, const core::Context& ctx, Look& look) { return n.currentRekordbox(ctx, look); },
         listenRekordbox},
        {"Serato DJ", free(currentSeratoHistory), listenSeratoHistory},
    };
}

core::Result<Track> Native::ask(const Source& source, const core::Context& ctx, Look& look) {
    // Sources read what the DJ's machine holds; whatever a library throws on
    // it ends this source's answer, not the look.
    try {
        return source.run(*this, ctx, look);
    } catch (const std::exception& e) {
        // The source name is prefixed so the error says which source failed.
        return core::Fail(source.name + ": " + e.what());
    } catch (...) {
        return core::Fail(source.name + ": unexpected failure");
    }
}

core::Result<Track> Native::Current(const core::Context& ctx) {
    Look look(*system_);
    std::optional<core::Error> first;
    for (const Source& source : sources_) {
        auto track = ask(source, ctx, look);
        if (track) return track;
        if (!first) first = track.error();
    }
    // Only the first source's error can reach the caller; finding nothing is
    // reported as the one shared error.
    if (!first || first->Is(errNoActiveSession)) return std::unexpected(errNoActiveSession);
    return std::unexpected(*first);
}

std::vector<Native::SourceReport> Native::Explain(const core::Context& ctx, core::Clock::duration eachLimit) {
    Look look(*system_);
    std::vector<SourceReport> reports;
    for (const Source& source : sources_) {
        // Each source gets a fresh context derived from ctx, so the timeout starts over for each
        // source while ctx's own end still applies.
        auto [limited, cancel] = core::Context::WithTimeout(ctx, eachLimit);
        reports.push_back({source.name, ask(source, limited, look)});
    }
    return reports;
}

namespace {

class ChainWatch : public ChangeWatch {
public:
    ChainWatch(std::shared_ptr<System> system, const std::vector<Native::Source>& sources, const Notify& notify)
        : system_(std::move(system)) {
        for (const auto& source : sources) {
            Entry e;
            e.state.source = source.name;
            // A source with no factory, or whose factory returns null, gets no listener and is
            // reported as announcing nothing.
            if (source.listen) e.listener = source.listen(notify);
            e.state.reason = e.listener ? "not set up yet" : "announces nothing";
            entries_.push_back(std::move(e));
        }
    }

    void Refresh(const core::Context& ctx) override {
        Look look(*system_);
        for (auto& e : entries_) {
            // Sources without a listener keep their "announces nothing" reason.
            if (!e.listener) continue;
            core::Status status = [&]() -> core::Status {
                try {
                    return e.listener->Refresh(ctx, look);
                } catch (const std::exception& ex) {
                    return core::Fail(ex.what());
                } catch (...) {
                    return core::Fail("unexpected failure");
                }
            }();
            // signals tells whether the last Refresh succeeded; the reason is cleared on success
            // and holds the error text otherwise.
            e.state.signals = status.has_value();
            e.state.reason = status ? std::string() : status.error().Text();
        }
    }

    // Copies every entry's state in chain order, whether or not the entry has a listener.
    std::vector<SignalState> States() const override {
        std::vector<SignalState> out;
        out.reserve(entries_.size());
        for (const auto& e : entries_) out.push_back(e.state);
        return out;
    }

private:
    struct Entry {
        SignalState state;
        std::unique_ptr<ChangeListener> listener;
    };
    std::shared_ptr<System> system_;
    std::vector<Entry> entries_;
};

}  // namespace

std::unique_ptr<ChangeWatch> Native::WatchChanges(Notify notify) {
    return std::make_unique<ChainWatch>(system_, sources_, notify);
}

}  // namespace nowplaying
