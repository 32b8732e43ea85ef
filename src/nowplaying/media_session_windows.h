#pragma once

#include <memory>

#include "core/context.h"
#include "core/error.h"
#include "nowplaying/media_session.h"

namespace nowplaying {

// The system's media session manager, held for as long as the change events
// are heard, with the runtime functions to read what it hands out. Open fails
// where the runtime or the media sessions are missing (Wine).
class MediaSessionHost {
public:
    static core::Result<std::unique_ptr<MediaSessionHost>> Open(const core::Context& ctx);
    MediaSessionHost(const MediaSessionHost&) = delete;
    MediaSessionHost& operator=(const MediaSessionHost&) = delete;
    ~MediaSessionHost();

    wrt::SessionManager* Manager() const;
    wrt::Runtime& Runtime() const;

private:
    struct State;
    explicit MediaSessionHost(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace nowplaying
