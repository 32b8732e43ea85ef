#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nowplaying/media_session.h"

// Hand-written runtime objects for the media session walk: reference-counted
// like the real ones, with a count of the objects and strings still alive so
// that a test can tell that everything obtained was released.
namespace testsupport::wrtfake {

using namespace nowplaying::wrt;

// One counter for every fake type, since it is inline across translation units: each Counted
// constructor adds one and each destructor removes one, so zero means every fake was deleted.
inline std::atomic<int> liveObjects{0};

// Strings are heap texts behind the opaque handle.
class FakeRuntime final : public Runtime {
public:
    // The handle is the address of a heap std::string, counted in liveStrings; it must reach
    // TakeString once, or liveStrings stays above zero.
    HString Make(const std::string& text) {
        ++liveStrings;
        return reinterpret_cast<HString>(new std::string(text));
    }
    std::string TakeString(HString s) override {
        auto* text = reinterpret_cast<std::string*>(s);
        // The text is copied out before the delete, because the handle is dead afterwards.
        std::string out = *text;
        delete text;
        --liveStrings;
        return out;
    }
    core::Error Failure(HResult hr) override {
        char text[32];
        // The code is printed as eight hex digits, e.g. hr 0x1 gives "error 0x00000001".
        std::snprintf(text, sizeof text, "error 0x%08x", static_cast<unsigned>(hr));
        return core::Error::New(text);
    }
    std::atomic<int> liveStrings{0};
};

// IUnknown and IInspectable for a fake implementing interface I (and, for
// operations, IAsyncInfo as well).
template <class Self>
class Counted {
public:
    Counted() { ++liveObjects; }
    std::uint32_t addRef() { return ++refs_; }
    // When the count reaches zero the object deletes itself through Self, so the most derived
    // destructor runs; each fake makes Counted<Self> a friend so this delete can reach its private
    // destructor.
    std::uint32_t release() {
        const std::uint32_t left = --refs_;
        if (left == 0) delete static_cast<Self*>(this);
        return left;
    }

protected:
    // Protected so that no code can delete a fake through Counted; the only way out is release().
    ~Counted() { --liveObjects; }

private:
    // Starts at 1, the reference held by whoever called new.
    std::atomic<std::uint32_t> refs_{1};
};

// AddRef and Release forward to Counted; the three IInspectable queries return kFail to any
// caller.
#define ZEVRUN_FAKE_INSPECTABLE                                                                 \
    std::uint32_t AddRef() override { return addRef(); }                                        \
    std::uint32_t Release() override { return release(); }                                      \
    HResult GetIids(std::uint32_t*, Guid**) override { return kFail; }                          \
    HResult GetRuntimeClassName(HString*) override { return kFail; }                            \
    HResult GetTrustLevel(std::int32_t*) override { return kFail; }

// An asynchronous operation yielding an R*. It completes once its status has
// been read `completeAfter` times (never when negative), in the state
// `finalStatus`.
template <class R>
class Operation final : public AsyncOperation<R>, public AsyncInfo, public Counted<Operation<R>> {
public:
    using Counted<Operation<R>>::addRef;
    using Counted<Operation<R>>::release;

    // Takes over the caller's reference to `result` (may be null).
    explicit Operation(R* result, int completeAfter = 0, AsyncStatus finalStatus = AsyncStatus::Completed)
        : result_(result), completeAfter_(completeAfter), finalStatus_(finalStatus) {}

    HResult QueryInterface(const Guid& iid, void** object) override {
        // Only AsyncInfo's IID is answered, and only while noAsyncInfo is false; every other IID
        // gets a null pointer and kNoInterface.
        if (noAsyncInfo || !(iid == AsyncInfo::kIID)) {
            *object = nullptr;
            return kNoInterface;
        }
        // A successful query hands the caller a new reference, which it must release.
        addRef();
        *object = static_cast<AsyncInfo*>(this);
        return kOK;
    }
    ZEVRUN_FAKE_INSPECTABLE

    HResult put_Completed(Unknown*) override { return kFail; }
    HResult get_Completed(Unknown**) override { return kFail; }
    HResult GetResults(R** results) override {
        // With resultsFail set, the call fails and *results is left untouched; otherwise the
        // caller gets its own reference on result_ (or null), while the operation keeps its own
        // until destroyed.
        if (resultsFail != kOK) return resultsFail;
        if (result_ != nullptr) result_->AddRef();
        *results = result_;
        return kOK;
    }

    HResult get_Id(std::uint32_t* id) override {
        *id = 1;
        return kOK;
    }
    HResult get_Status(AsyncStatus* status) override {
        // A forced failure returns before the read is counted.
        if (statusFails != kOK) return statusFails;
        const int reads = ++statusReads;
        // Cancel wins over everything. Otherwise, with completeAfter_ = 2, reads 1 and 2 give
        // Started and read 3 onward gives finalStatus_. With 0 the first read completes, and with
        // -1 the status stays Started until Cancel.
        if (cancelled) {
            *status = AsyncStatus::Canceled;
        } else if (completeAfter_ >= 0 && reads > completeAfter_) {
            *status = finalStatus_;
        } else {
            *status = AsyncStatus::Started;
        }
        return kOK;
    }
    HResult get_ErrorCode(HResult* code) override {
        *code = kOK;
        return kOK;
    }
    HResult Cancel() override {
        // Only sets the flag; the next status read reports Canceled.
        cancelled = true;
        return kOK;
    }
    HResult Close() override { return kOK; }

    // Public so a test can set failures after construction and read the counts afterwards.
    bool noAsyncInfo = false;
    HResult statusFails = kOK;
    HResult resultsFail = kOK;
    std::atomic<bool> cancelled{false};
    std::atomic<int> statusReads{0};

private:
    friend class Counted<Operation<R>>;
    ~Operation() {
        // Gives back the reference on the result taken over in the constructor.
        if (result_ != nullptr) result_->Release();
    }
    R* result_;
    int completeAfter_;
    AsyncStatus finalStatus_;
};

// Plain objects: no interface but their own is asked for by the walk.
template <class Self>
class Plain : public Counted<Self> {
public:
    HResult queryNone(void** object) {
        *object = nullptr;
        return kNoInterface;
    }
};

#define ZEVRUN_FAKE_PLAIN                                                                       \
    HResult QueryInterface(const Guid&, void** object) override { return queryNone(object); }    \
    ZEVRUN_FAKE_INSPECTABLE

// One event of a fake object: the handlers subscribed (a reference held on
// each, as the runtime does), their tokens, and a way to raise it.
class FakeEvent {
public:
    ~FakeEvent() {
        // Handlers still subscribed when the owner dies are released here, so a missing remove
        // call does not also leak the handler.
        for (auto& [token, handler] : handlers_) handler->Release();
    }
    HResult Add(EventHandler* handler, EventToken* token) {
        // A forced failure stores nothing and takes no reference.
        if (addFails != kOK) return addFails;
        std::lock_guard lock(mu_);
        handler->AddRef();
        // Tokens start at 1 and only grow, so no token repeats within one event.
        token->value = ++lastToken_;
        handlers_.emplace_back(token->value, handler);
        return kOK;
    }
    HResult Remove(EventToken token) {
        std::lock_guard lock(mu_);
        // Every call is counted. An unknown or already removed token still returns kOK but bumps
        // unknownRemovals, so a test can catch double or bogus removals.
        ++removals;
        for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
            if (it->first == token.value) {
                it->second->Release();
                handlers_.erase(it);
                return kOK;
            }
        }
        ++unknownRemovals;
        return kOK;
    }
    // Calls every handler subscribed now, as the runtime does.
    void Raise() {
        // Handlers are copied under the lock with an extra reference each, then invoked outside
        // it. A handler can then add to or remove from this event without deadlock, and is not
        // freed mid-call if removed meanwhile.
        std::vector<EventHandler*> now;
        {
            std::lock_guard lock(mu_);
            for (auto& [token, handler] : handlers_) {
                handler->AddRef();
                now.push_back(handler);
            }
        }
        for (auto* handler : now) {
            handler->Invoke(nullptr, nullptr);
            handler->Release();
        }
    }
    std::size_t Count() {
        std::lock_guard lock(mu_);
        return handlers_.size();
    }
    // The handler subscribed first (a reference for the caller), or null.
    EventHandler* Take() {
        std::lock_guard lock(mu_);
        // The caller must release the returned handler.
        if (handlers_.empty()) return nullptr;
        handlers_.front().second->AddRef();
        return handlers_.front().second;
    }

    HResult addFails = kOK;
    int removals = 0;
    int unknownRemovals = 0;

private:
    std::mutex mu_;
    std::int64_t lastToken_ = 0;
    std::vector<std::pair<std::int64_t, EventHandler*>> handlers_;
};

// nullopt: reading the property fails.
struct Texts {
    // Each field feeds one property getter; an engaged value is handed out as a new runtime
    // string.
    std::optional<std::string> title, artist, album, albumArtist;
};

class Properties final : public SessionMediaProperties, public Plain<Properties> {
public:
    Properties(FakeRuntime& runtime, Texts texts) : runtime_(runtime), texts_(std::move(texts)) {}
    ZEVRUN_FAKE_PLAIN
    HResult get_Title(HString* v) override { return give(texts_.title, v); }
    // Subtitle always fails, whatever the texts are.
    HResult get_Subtitle(HString* v) override { return give(std::nullopt, v); }
    HResult get_AlbumArtist(HString* v) override { return give(texts_.albumArtist, v); }
    HResult get_Artist(HString* v) override { return give(texts_.artist, v); }
    HResult get_AlbumTitle(HString* v) override { return give(texts_.album, v); }

private:
    friend class Counted<Properties>;
    ~Properties() = default;
    HResult give(const std::optional<std::string>& text, HString* out) {
        // A failing read makes no string, so liveStrings stays balanced.
        if (!text) {
            *out = nullptr;
            return kFail;
        }
        *out = runtime_.Make(*text);
        return kOK;
    }
    FakeRuntime& runtime_;
    Texts texts_;
};

class Playback final : public SessionPlaybackInfo, public Plain<Playback> {
public:
    Playback(PlaybackStatus status, bool fails) : status_(status), fails_(fails) {}
    ZEVRUN_FAKE_PLAIN
    HResult get_Controls(Inspectable** value) override {
        *value = nullptr;
        return kFail;
    }
    HResult get_PlaybackStatus(PlaybackStatus* value) override {
        if (fails_) return kFail;
        *value = status_;
        return kOK;
    }

private:
    friend class Counted<Playback>;
    ~Playback() = default;
    PlaybackStatus status_;
    bool fails_;
};

// What one session shows and how its reads go.
struct SessionSpec {
    PlaybackStatus status = PlaybackStatus::Playing;
    Texts texts;
    std::optional<std::string> appId;  // nullopt: the read fails
    bool playbackFails = false;
    bool propertiesRequestFails = false;
    // Passed to the properties operation as its completeAfter, so -1 keeps it Started forever.
    int propertiesAfter = 0;  // status reads before the properties are there; -1: never
    AsyncStatus propertiesEnd = AsyncStatus::Completed;
};

class FakeSession final : public Session, public Plain<FakeSession> {
public:
    FakeSession(FakeRuntime& runtime, SessionSpec spec) : runtime_(runtime), spec_(std::move(spec)) {}
    ZEVRUN_FAKE_PLAIN
    HResult get_SourceAppUserModelId(HString* value) override {
        if (!spec_.appId) {
            *value = nullptr;
            return kFail;
        }
        *value = runtime_.Make(*spec_.appId);
        return kOK;
    }
    HResult TryGetMediaPropertiesAsync(AsyncOperation<SessionMediaProperties>** operation) override {
        // Counted even when the request fails.
        ++propertyRequests;
        if (spec_.propertiesRequestFails) {
            *operation = nullptr;
            return kFail;
        }
        *operation = new Operation<SessionMediaProperties>(new Properties(runtime_, spec_.texts), spec_.propertiesAfter,
                                                           spec_.propertiesEnd);
        return kOK;
    }
    HResult GetTimelineProperties(Inspectable** result) override {
        *result = nullptr;
        return kFail;
    }
    HResult GetPlaybackInfo(SessionPlaybackInfo** result) override {
        *result = new Playback(spec_.status, spec_.playbackFails);
        return kOK;
    }
    HResult add_TimelinePropertiesChanged(EventHandler* h, EventToken* t) override { return timelineChanged.Add(h, t); }
    HResult remove_TimelinePropertiesChanged(EventToken t) override { return timelineChanged.Remove(t); }
    HResult add_PlaybackInfoChanged(EventHandler* h, EventToken* t) override { return playbackChanged.Add(h, t); }
    HResult remove_PlaybackInfoChanged(EventToken t) override { return playbackChanged.Remove(t); }
    HResult add_MediaPropertiesChanged(EventHandler* h, EventToken* t) override { return mediaChanged.Add(h, t); }
    HResult remove_MediaPropertiesChanged(EventToken t) override { return mediaChanged.Remove(t); }

    std::atomic<int> propertyRequests{0};
    // Public so a test can raise these events and count subscriptions and removals.
    FakeEvent timelineChanged, playbackChanged, mediaChanged;

private:
    friend class Counted<FakeSession>;
    ~FakeSession() = default;
    FakeRuntime& runtime_;
    SessionSpec spec_;
};

class SessionList final : public VectorView<Session>, public Plain<SessionList> {
public:
    // Takes over the references in `sessions`.
    SessionList(std::vector<FakeSession*> sessions, bool sizeFails) : sessions_(std::move(sessions)), sizeFails_(sizeFails) {}
    ZEVRUN_FAKE_PLAIN
    HResult GetAt(std::uint32_t index, Session** item) override {
        // An index out of range fails without writing *item.
        if (index >= sessions_.size()) return kFail;
        sessions_[index]->AddRef();
        *item = sessions_[index];
        return kOK;
    }
    HResult get_Size(std::uint32_t* size) override {
        // With sizeFails_ set the size is never written, though GetAt still works.
        if (sizeFails_) return kFail;
        *size = static_cast<std::uint32_t>(sessions_.size());
        return kOK;
    }
    HResult IndexOf(Session*, std::uint32_t*, std::uint8_t*) override { return kFail; }
    HResult GetMany(std::uint32_t, std::uint32_t, Session**, std::uint32_t*) override { return kFail; }

private:
    friend class Counted<SessionList>;
    ~SessionList() {
        for (auto* s : sessions_) s->Release();
    }
    std::vector<FakeSession*> sessions_;
    bool sizeFails_;
};

class Manager final : public SessionManager, public Plain<Manager> {
public:
    // Takes over both references (either may be null).
    Manager(FakeSession* current, SessionList* list) : current_(current), list_(list) {}
    // Puts another list in place (its reference taken over), as when a
    // player starts or ends its session.
    void SetList(SessionList* list) {
        // listMu_ keeps this swap from racing GetSessions. The old list loses only the manager's
        // reference; one already handed out lives on through its caller's reference.
        std::lock_guard lock(listMu_);
        if (list_ != nullptr) list_->Release();
        list_ = list;
    }
    HResult add_CurrentSessionChanged(EventHandler* h, EventToken* t) override { return currentChanged.Add(h, t); }
    HResult remove_CurrentSessionChanged(EventToken t) override { return currentChanged.Remove(t); }
    HResult add_SessionsChanged(EventHandler* h, EventToken* t) override { return sessionsChanged.Add(h, t); }
    HResult remove_SessionsChanged(EventToken t) override { return sessionsChanged.Remove(t); }
    FakeEvent currentChanged, sessionsChanged;
    std::atomic<int> listRequests{0};
    ZEVRUN_FAKE_PLAIN
    HResult GetCurrentSession(Session** result) override {
        // A null current session is a success with a null result, not a failure.
        if (current_ != nullptr) current_->AddRef();
        *result = current_;
        return kOK;
    }
    HResult GetSessions(VectorView<Session>** result) override {
        // Counted before the lock and even when no list is set.
        ++listRequests;
        std::lock_guard lock(listMu_);
        if (list_ == nullptr) {
            *result = nullptr;
            return kFail;
        }
        list_->AddRef();
        *result = list_;
        return kOK;
    }

private:
    friend class Counted<Manager>;
    ~Manager() {
        if (current_ != nullptr) current_->Release();
        if (list_ != nullptr) list_->Release();
    }
    FakeSession* current_;
    std::mutex listMu_;
    SessionList* list_;
};

class Statics final : public SessionManagerStatics, public Plain<Statics> {
public:
    // Hands out `operation` (its reference is taken over); a failure code
    // instead when `fails` is set.
    Statics(Operation<SessionManager>* operation, HResult fails) : operation_(operation), fails_(fails) {}
    ZEVRUN_FAKE_PLAIN
    HResult RequestAsync(AsyncOperation<SessionManager>** operation) override {
        // fails_ is checked first. Otherwise every call hands out the same operation with a new
        // reference, so its status reads pile up across requests.
        if (fails_ != kOK) {
            *operation = nullptr;
            return fails_;
        }
        operation_->AddRef();
        *operation = operation_;
        return kOK;
    }

private:
    friend class Counted<Statics>;
    ~Statics() {
        // Releases the operation taken over in the constructor.
        if (operation_ != nullptr) operation_->Release();
    }
    Operation<SessionManager>* operation_;
    HResult fails_;
};

#undef ZEVRUN_FAKE_PLAIN
#undef ZEVRUN_FAKE_INSPECTABLE

}  // namespace testsupport::wrtfake
