#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nowplaying/system.h"
#include "nowplaying/track.h"

namespace nowplaying {

// The detector chain: asks its sources in a fixed order and returns the first
// track one of them names.
class Native : public Detector {
public:
    explicit Native(std::shared_ptr<System> system = NewOSSystem());

    // One source of the chain: a name for reports and how to ask it.
    struct Source {
        std::string name;
        std::function<core::Result<Track>(Native&, const core::Context&, Look&)> run;
        // How it hears about changes; empty when it announces nothing.
        ListenerFactory listen = nullptr;
    };
    // A chain with other sources, for tests of the chain's own rules.
    Native(std::shared_ptr<System> system, std::vector<Source> sources);

    core::Result<Track> Current(const core::Context& ctx) override;
    // One listener per source that has a way of hearing; every source is
    // listed in its States.
    std::unique_ptr<ChangeWatch> WatchChanges(Notify notify) override;

    // Every source in chain order with what it found, for a DJ whose
    // software isn't picked up. Unlike Current it asks all of them.
    struct SourceReport {
        std::string name;
        core::Result<Track> result;
    };
    // Each source gets its own `eachLimit` (within ctx), so a slow source
    // never leaves the ones after it without time.
    std::vector<SourceReport> Explain(const core::Context& ctx, core::Clock::duration eachLimit);

    core::Result<Track> currentRekordbox(const core::Context& ctx, Look& look);

private:
    static std::vector<Source> standardSources();
    // Runs one source; an exception thrown in it becomes its error.
    core::Result<Track> ask(const Source& source, const core::Context& ctx, Look& look);

    std::shared_ptr<System> system_;
    std::vector<Source> sources_;

    // rekordbox's deck state between looks; only its source uses these.
    std::mutex mu_;
    std::map<std::string, std::int64_t> rekordboxElapsed_;
    std::string rekordboxCurrent_;
    std::int64_t rekordboxUnchanged_ = 0;
};

}  // namespace nowplaying
