#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/error.h"
#include "nowplaying/media_session.h"

// Hearing the Windows media sessions change: our own delegate object for the
// runtime's change events, and the subscriptions to the session manager and
// to each of its sessions. Portable like media_session.h, so tests drive it
// with fake runtime objects on any OS.
namespace nowplaying {

// A TypedEventHandler the runtime calls when an event is raised. It counts
// its own references (the runtime keeps one while subscribed and may keep it
// longer) and answers for IUnknown, IAgileObject and its delegate id.
class ChangeHandler final : public wrt::EventHandler {
public:
    // A new handler with one reference, the caller's.
    static ChangeHandler* New(const wrt::Guid& iid, std::function<void()> onEvent);

    wrt::HResult QueryInterface(const wrt::Guid& iid, void** object) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    // Calls onEvent unless detached; the sender and arguments are not used.
    wrt::HResult Invoke(wrt::Inspectable* sender, wrt::Inspectable* args) override;

    // From its return on, onEvent is never called again, and no call of it
    // is still running, even if the runtime invokes the handler later.
    void Detach();

private:
    ChangeHandler(const wrt::Guid& iid, std::function<void()> onEvent) : iid_(iid), onEvent_(std::move(onEvent)) {}
    ~ChangeHandler() = default;

    const wrt::Guid iid_;
    std::atomic<std::uint32_t> refs_{1};
    std::mutex mu_;
    std::function<void()> onEvent_;  // empty once detached
};

// The subscriptions: CurrentSessionChanged and SessionsChanged on the
// manager, MediaPropertiesChanged and PlaybackInfoChanged on every session.
// Every event calls notify. The session set is read again by Update only
// after the manager said it changed, so Update costs nothing otherwise.
class MediaSessionEvents {
public:
    // Subscribes to the manager's events and to its sessions' events.
    static core::Result<std::unique_ptr<MediaSessionEvents>> Subscribe(wrt::SessionManager* manager,
                                                                       std::function<void()> notify,
                                                                       wrt::Runtime& runtime);
    MediaSessionEvents(const MediaSessionEvents&) = delete;
    MediaSessionEvents& operator=(const MediaSessionEvents&) = delete;
    // Removes every subscription; notify is not called after it returns.
    ~MediaSessionEvents();

    // Follows a changed session set: subscribes to the new sessions and
    // unsubscribes from the ones gone. Ok when every session is heard.
    core::Status Update(wrt::Runtime& runtime);

private:
    struct Subscribed {
        wrt::Ref<wrt::Session> session;
        const void* identity = nullptr;
        wrt::EventToken media;
        wrt::EventToken playback;
        bool mediaHeard = false;
        bool playbackHeard = false;
    };

    explicit MediaSessionEvents(wrt::SessionManager* manager, std::function<void()> notify);
    void unsubscribe(Subscribed& s);

    wrt::Ref<wrt::SessionManager> manager_;
    // Set by the manager's events (on the runtime's threads), taken by Update.
    std::shared_ptr<std::atomic<bool>> stale_;
    wrt::Ref<ChangeHandler> currentChanged_;
    wrt::Ref<ChangeHandler> sessionsChanged_;
    wrt::Ref<ChangeHandler> mediaChanged_;
    wrt::Ref<ChangeHandler> playbackChanged_;
    wrt::EventToken currentToken_;
    wrt::EventToken sessionsToken_;
    bool currentHeard_ = false;
    bool sessionsHeard_ = false;
    bool failed_ = false;  // the last Update did not hear every session
    std::vector<Subscribed> sessions_;
};

}  // namespace nowplaying
