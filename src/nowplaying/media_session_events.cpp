/*
 * Keeps the program told of changes to the Windows media sessions, through reference-counted
 * delegate objects the runtime calls and the subscriptions that register them. The constructor
 * builds four handlers. The manager's two events mark a shared stale flag and then call notify;
 * the per-session events only call notify. Subscribe registers the manager's events and then runs
 * a first Update. Update re-reads the session list only when the flag is stale or the last Update
 * failed, and the destructor removes every subscription before detaching the handlers.
 */
#include "nowplaying/media_session_events.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace nowplaying {

// refs_ starts at 1, so the returned pointer carries the caller's one reference.
ChangeHandler* ChangeHandler::New(const wrt::Guid& iid, std::function<void()> onEvent) {
    return new ChangeHandler(iid, std::move(onEvent));
}

wrt::HResult ChangeHandler::QueryInterface(const wrt::Guid& iid, void** object) {
    if (object == nullptr) return wrt::kFail;
    // Each successful answer adds a reference for the caller, and all three ids are handed the
    // same EventHandler base pointer.
    if (iid == iid_ || iid == wrt::kUnknownIID || iid == wrt::kAgileObjectIID) {
        AddRef();
        *object = static_cast<wrt::EventHandler*>(this);
        return wrt::kOK;
    }
    *object = nullptr;
    return wrt::kNoInterface;
}

// Relaxed is enough here: whoever adds a reference already holds one, so the count cannot be at
// zero.
std::uint32_t ChangeHandler::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

std::uint32_t ChangeHandler::Release() {
    // acq_rel makes the thread that reaches zero see every other thread's writes before it
    // deletes; the returned value is the count after the decrement.
    const std::uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

wrt::HResult ChangeHandler::Invoke(wrt::Inspectable*, wrt::Inspectable*) {
    // Held while onEvent runs, so that Detach waits for a call under way;
    // onEvent is cheap and never blocks.
    std::lock_guard lock(mu_);
    if (onEvent_) onEvent_();
    return wrt::kOK;
}

void ChangeHandler::Detach() {
    std::function<void()> gone;
    {
        std::lock_guard lock(mu_);
        // Taking the function under mu_ waits for any Invoke that is running, since Invoke holds
        // mu_ for the whole call.
        gone = std::exchange(onEvent_, nullptr);
    }
    // Destroyed outside the lock: what it captured is the caller's business.
}

namespace {

// A runtime object's identity is its IUnknown pointer; two interface pointers
// of one session may differ. An object that cannot say is its own pointer.
const void* identityOf(wrt::Session* session) {
    wrt::Ref<wrt::Unknown> unknown;
    if (!wrt::Failed(session->QueryInterface(wrt::kUnknownIID, reinterpret_cast<void**>(unknown.Out()))) && unknown) {
        return unknown.get();
    }
    return session;
}

}  // namespace

// stale_ starts true, so the first Update always reads the list. Each lambda holds the shared_ptr,
// so the flag outlives this object while the runtime still holds a handler.
MediaSessionEvents::MediaSessionEvents(wrt::SessionManager* manager, std::function<void()> notify)
    : stale_(std::make_shared<std::atomic<bool>>(true)) {
    manager->AddRef();
    manager_ = wrt::Ref<wrt::SessionManager>(manager);
    auto setChanged = [stale = stale_, notify] {
        stale->store(true);
        notify();
    };
    currentChanged_ = wrt::Ref<ChangeHandler>(ChangeHandler::New(wrt::kCurrentSessionChangedHandlerIID, setChanged));
    sessionsChanged_ = wrt::Ref<ChangeHandler>(ChangeHandler::New(wrt::kSessionsChangedHandlerIID, setChanged));
    mediaChanged_ = wrt::Ref<ChangeHandler>(ChangeHandler::New(wrt::kMediaPropertiesChangedHandlerIID, notify));
    playbackChanged_ = wrt::Ref<ChangeHandler>(ChangeHandler::New(wrt::kPlaybackInfoChangedHandlerIID, notify));
}

core::Result<std::unique_ptr<MediaSessionEvents>> MediaSessionEvents::Subscribe(wrt::SessionManager* manager,
                                                                                std::function<void()> notify,
                                                                                wrt::Runtime& runtime) {
    std::unique_ptr<MediaSessionEvents> events(new MediaSessionEvents(manager, std::move(notify)));
    wrt::HResult hr = manager->add_CurrentSessionChanged(events->currentChanged_.get(), &events->currentToken_);
    if (wrt::Failed(hr)) return core::FailWrap("hear the current Windows media session", runtime.Failure(hr));
    // Set only once registration succeeds, so the destructor removes only tokens that were really
    // handed out.
    events->currentHeard_ = true;
    hr = manager->add_SessionsChanged(events->sessionsChanged_.get(), &events->sessionsToken_);
    if (wrt::Failed(hr)) return core::FailWrap("hear the Windows media sessions", runtime.Failure(hr));
    events->sessionsHeard_ = true;
    // A failing first Update fails Subscribe too, and the destructor then undoes what was
    // registered.
    if (auto updated = events->Update(runtime); !updated) return std::unexpected(updated.error());
    return events;
}

MediaSessionEvents::~MediaSessionEvents() {
    if (currentHeard_) manager_->remove_CurrentSessionChanged(currentToken_);
    if (sessionsHeard_) manager_->remove_SessionsChanged(sessionsToken_);
    for (auto& s : sessions_) unsubscribe(s);
    // The runtime may still hold the handlers (an event being raised right
    // now): detached, they reach nobody.
    for (auto* handler : {&currentChanged_, &sessionsChanged_, &mediaChanged_, &playbackChanged_}) {
        (*handler)->Detach();
    }
}

void MediaSessionEvents::unsubscribe(Subscribed& s) {
    if (s.mediaHeard) s.session->remove_MediaPropertiesChanged(s.media);
    if (s.playbackHeard) s.session->remove_PlaybackInfoChanged(s.playback);
    s.mediaHeard = s.playbackHeard = false;
}

core::Status MediaSessionEvents::Update(wrt::Runtime& runtime) {
    // A failed update is tried again at the next one even without news.
    if (!stale_->exchange(false) && !failed_) return {};
    // Cleared only at the end, so every early return leaves the next Update retrying.
    failed_ = true;

    wrt::Ref<wrt::VectorView<wrt::Session>> list;
    wrt::HResult hr = manager_->GetSessions(list.Out());
    if (wrt::Failed(hr)) return core::FailWrap("list Windows media sessions", runtime.Failure(hr));
    if (!list) return core::FailWrap("list Windows media sessions", runtime.Failure(wrt::kFail));
    std::uint32_t size = 0;
    hr = list->get_Size(&size);
    if (wrt::Failed(hr)) return core::FailWrap("list Windows media sessions", runtime.Failure(hr));

    std::vector<Subscribed> next;
    std::optional<core::Error> firstFailure;
    for (std::uint32_t i = 0; i < size; ++i) {
        wrt::Ref<wrt::Session> session;
        hr = list->GetAt(i, session.Out());
        if (wrt::Failed(hr) || !session) {
            if (!firstFailure) firstFailure = runtime.Failure(wrt::Failed(hr) ? hr : wrt::kFail);
            continue;
        }
        const void* identity = identityOf(session.get());
        // A session listed twice under one identity is subscribed once.
        if (std::any_of(next.begin(), next.end(), [&](const Subscribed& s) { return s.identity == identity; })) {
            continue;
        }
        auto known = std::find_if(sessions_.begin(), sessions_.end(),
                                  [&](const Subscribed& s) { return s.identity == identity; });
        // Only a fully heard session is carried over. A half-heard one is subscribed again as a
        // new entry, and its old entry is unsubscribed with the gone ones.
        if (known != sessions_.end() && known->mediaHeard && known->playbackHeard) {
            next.push_back(std::move(*known));
            sessions_.erase(known);
            continue;
        }
        Subscribed s;
        s.session = std::move(session);
        s.identity = identity;
        hr = s.session->add_MediaPropertiesChanged(mediaChanged_.get(), &s.media);
        s.mediaHeard = !wrt::Failed(hr);
        if (s.mediaHeard) {
            // Tried only if the media subscription held, so hr keeps the failing result for
            // firstFailure below.
            hr = s.session->add_PlaybackInfoChanged(playbackChanged_.get(), &s.playback);
            s.playbackHeard = !wrt::Failed(hr);
        }
        if (!s.mediaHeard || !s.playbackHeard) {
            if (!firstFailure) firstFailure = runtime.Failure(hr);
        }
        // Kept even when partly heard, so the tokens it did get are removed later.
        next.push_back(std::move(s));
    }
    // The sessions no longer listed (and any half-subscribed one replaced
    // above) are let go.
    for (auto& s : sessions_) unsubscribe(s);
    sessions_ = std::move(next);

    // With three sessions where GetAt fails for the second, the other two are still subscribed,
    // its error is returned, and failed_ stays true.
    if (firstFailure) return core::FailWrap("hear a Windows media session", *firstFailure);
    failed_ = false;
    return {};
}

}  // namespace nowplaying
