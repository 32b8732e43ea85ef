#include <memory>
#include <optional>

#include "nowplaying/media_session_events.h"
#include "nowplaying/media_session_windows.h"
#include "nowplaying/sources.h"

namespace nowplaying {

namespace {

// Hears the system's media sessions through the runtime's change events.
// The manager is asked for once; a system without it (Wine) keeps saying why,
// without asking again, since the runtime does not appear later.
class MediaSessionListener final : public ChangeListener {
public:
    explicit MediaSessionListener(Notify notify) : notify_(std::move(notify)) {}

    ~MediaSessionListener() override {
        // The subscriptions go before the manager they were made on.
        events_.reset();
        host_.reset();
    }

    core::Status Refresh(const core::Context& ctx, Look&) override {
        if (unavailable_) return std::unexpected(*unavailable_);
        if (!host_) {
            auto host = MediaSessionHost::Open(ctx);
            if (!host) {
                // A cancelled or timed-out request may succeed next time.
                if (!ctx.Err()) unavailable_ = host.error();
                return std::unexpected(host.error());
            }
            host_ = std::move(*host);
        }
        if (!events_) {
            auto events = MediaSessionEvents::Subscribe(host_->Manager(), notify_, host_->Runtime());
            if (!events) return std::unexpected(events.error());
            events_ = std::move(*events);
            return {};
        }
        return events_->Update(host_->Runtime());
    }

private:
    Notify notify_;
    std::optional<core::Error> unavailable_;
    std::unique_ptr<MediaSessionHost> host_;
    std::unique_ptr<MediaSessionEvents> events_;
};

}  // namespace

std::unique_ptr<ChangeListener> listenWindowsMedia(Notify notify) {
    return std::make_unique<MediaSessionListener>(std::move(notify));
}

}  // namespace nowplaying
