#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/context.h"
#include "core/error.h"
#include "nowplaying/track.h"

// The Windows system media sessions ("Windows.Media.Control"), reached through
// the Windows Runtime's binary interface with declarations of our own. The
// interfaces are plain abstract classes: on x86-64 g++ lays out their vtables
// exactly as COM does (one pointer per method, in declaration order, no
// destructor slots), so the real objects can be called through them on
// Windows and tests can implement them on any OS. Everything here is
// portable; activation and the runtime's string functions live in
// media_session_windows.cpp.
namespace nowplaying::wrt {

using HResult = std::int32_t;
inline constexpr HResult kOK = 0;
inline constexpr HResult kFalse = 1;
inline constexpr HResult kNoInterface = static_cast<HResult>(0x80004002u);
inline constexpr HResult kFail = static_cast<HResult>(0x80004005u);
inline constexpr bool Failed(HResult hr) { return hr < 0; }

struct Guid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
    friend bool operator==(const Guid&, const Guid&) = default;
};

// A runtime string (HSTRING); only the runtime reads or frees it.
struct HStringHeader;
using HString = HStringHeader*;

// IUnknown: slots 0 to 2.
class Unknown {
public:
    virtual HResult QueryInterface(const Guid& iid, void** object) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~Unknown() = default;
};

// IInspectable: slots 3 to 5; every runtime interface's own methods start at 6.
class Inspectable : public Unknown {
public:
    virtual HResult GetIids(std::uint32_t* count, Guid** iids) = 0;
    virtual HResult GetRuntimeClassName(HString* name) = 0;
    virtual HResult GetTrustLevel(std::int32_t* level) = 0;

protected:
    ~Inspectable() = default;
};

enum class AsyncStatus : std::int32_t { Started = 0, Completed = 1, Canceled = 2, Error = 3 };

// IAsyncInfo, which every asynchronous operation also implements.
class AsyncInfo : public Inspectable {
public:
    static constexpr Guid kIID = {0x00000036, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    virtual HResult get_Id(std::uint32_t* id) = 0;
    virtual HResult get_Status(AsyncStatus* status) = 0;
    virtual HResult get_ErrorCode(HResult* code) = 0;
    virtual HResult Cancel() = 0;
    virtual HResult Close() = 0;

protected:
    ~AsyncInfo() = default;
};

// IAsyncOperation<R>, yielding an R*.
template <class R>
class AsyncOperation : public Inspectable {
public:
    virtual HResult put_Completed(Unknown* handler) = 0;
    virtual HResult get_Completed(Unknown** handler) = 0;
    virtual HResult GetResults(R** results) = 0;

protected:
    ~AsyncOperation() = default;
};

// IVectorView<T*>.
template <class T>
class VectorView : public Inspectable {
public:
    virtual HResult GetAt(std::uint32_t index, T** item) = 0;
    virtual HResult get_Size(std::uint32_t* size) = 0;
    virtual HResult IndexOf(T* value, std::uint32_t* index, std::uint8_t* found) = 0;
    virtual HResult GetMany(std::uint32_t start, std::uint32_t capacity, T** items, std::uint32_t* actual) = 0;

protected:
    ~VectorView() = default;
};

// IGlobalSystemMediaTransportControlsSessionMediaProperties (its first five
// methods; the later ones are never called).
class SessionMediaProperties : public Inspectable {
public:
    virtual HResult get_Title(HString* value) = 0;
    virtual HResult get_Subtitle(HString* value) = 0;
    virtual HResult get_AlbumArtist(HString* value) = 0;
    virtual HResult get_Artist(HString* value) = 0;
    virtual HResult get_AlbumTitle(HString* value) = 0;

protected:
    ~SessionMediaProperties() = default;
};

enum class PlaybackStatus : std::int32_t { Closed = 0, Opened = 1, Changing = 2, Stopped = 3, Playing = 4, Paused = 5 };

// IGlobalSystemMediaTransportControlsSessionPlaybackInfo (first two methods).
class SessionPlaybackInfo : public Inspectable {
public:
    virtual HResult get_Controls(Inspectable** value) = 0;
    virtual HResult get_PlaybackStatus(PlaybackStatus* value) = 0;

protected:
    ~SessionPlaybackInfo() = default;
};

// EventRegistrationToken, passed by value.
struct EventToken {
    std::int64_t value = 0;
};

// TypedEventHandler<Sender, Args>: IUnknown and Invoke (slot 3). Each
// specialisation has its own interface id (see the k*HandlerIID below).
class EventHandler : public Unknown {
public:
    virtual HResult Invoke(Inspectable* sender, Inspectable* args) = 0;

protected:
    ~EventHandler() = default;
};

inline constexpr Guid kUnknownIID = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// IAgileObject: the handler may be called on any thread, so the runtime
// calls it directly instead of marshalling the call to our thread.
inline constexpr Guid kAgileObjectIID = {0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};
// The parameterised ids of the four delegates, derived from their type
// signatures by the runtime's rule (SHA-1 over the pinterface signature).
// TypedEventHandler<SessionManager, CurrentSessionChangedEventArgs>
inline constexpr Guid kCurrentSessionChangedHandlerIID = {
    0x228bd0ed, 0x1fa2, 0x5e9b, {0xa6, 0xec, 0x42, 0x56, 0x61, 0x73, 0x10, 0x3b}};
// TypedEventHandler<SessionManager, SessionsChangedEventArgs>
inline constexpr Guid kSessionsChangedHandlerIID = {
    0x2e2a8630, 0xdc8c, 0x530a, {0x97, 0x46, 0xbc, 0x98, 0x4d, 0x4b, 0x02, 0x9e}};
// TypedEventHandler<Session, MediaPropertiesChangedEventArgs>
inline constexpr Guid kMediaPropertiesChangedHandlerIID = {
    0x0f2ce2b7, 0xafa7, 0x5ed0, {0x8c, 0xb6, 0x8c, 0x40, 0xcf, 0x9b, 0x3a, 0x5f}};
// TypedEventHandler<Session, PlaybackInfoChangedEventArgs>
inline constexpr Guid kPlaybackInfoChangedHandlerIID = {
    0x2bdf1426, 0xd41f, 0x5896, {0x89, 0x7f, 0xef, 0xc0, 0xb0, 0xfa, 0x73, 0x92}};

// IGlobalSystemMediaTransportControlsSession. The transport commands between
// the reads and the events are never called: they are declared, with bodies
// of their own, only so that the events sit in their slots (25 to 30), and
// fakes need not implement them.
class Session : public Inspectable {
public:
    static constexpr Guid kIID = {0x7148c835, 0x9b14, 0x5ae2, {0xab, 0x85, 0xdc, 0x9b, 0x1c, 0x14, 0xe1, 0xa8}};
    virtual HResult get_SourceAppUserModelId(HString* value) = 0;
    virtual HResult TryGetMediaPropertiesAsync(AsyncOperation<SessionMediaProperties>** operation) = 0;
    virtual HResult GetTimelineProperties(Inspectable** result) = 0;
    virtual HResult GetPlaybackInfo(SessionPlaybackInfo** result) = 0;
    // Slots 10 to 24: TryPlayAsync, TryPauseAsync, TryStopAsync,
    // TryRecordAsync, TryFastForwardAsync, TryRewindAsync, TrySkipNextAsync,
    // TrySkipPreviousAsync, TryChangeChannelUpAsync, TryChangeChannelDownAsync,
    // TryTogglePlayPauseAsync, TryChangeAutoRepeatModeAsync,
    // TryChangePlaybackRateAsync, TryChangeShuffleActiveAsync,
    // TryChangePlaybackPositionAsync.
    virtual void unused10() {}
    virtual void unused11() {}
    virtual void unused12() {}
    virtual void unused13() {}
    virtual void unused14() {}
    virtual void unused15() {}
    virtual void unused16() {}
    virtual void unused17() {}
    virtual void unused18() {}
    virtual void unused19() {}
    virtual void unused20() {}
    virtual void unused21() {}
    virtual void unused22() {}
    virtual void unused23() {}
    virtual void unused24() {}
    virtual HResult add_TimelinePropertiesChanged(EventHandler* handler, EventToken* token) = 0;
    virtual HResult remove_TimelinePropertiesChanged(EventToken token) = 0;
    virtual HResult add_PlaybackInfoChanged(EventHandler* handler, EventToken* token) = 0;
    virtual HResult remove_PlaybackInfoChanged(EventToken token) = 0;
    virtual HResult add_MediaPropertiesChanged(EventHandler* handler, EventToken* token) = 0;
    virtual HResult remove_MediaPropertiesChanged(EventToken token) = 0;

protected:
    ~Session() = default;
};

// IGlobalSystemMediaTransportControlsSessionManager.
class SessionManager : public Inspectable {
public:
    static constexpr Guid kIID = {0xcace8eac, 0xe86e, 0x504a, {0xab, 0x31, 0x5f, 0xf8, 0xff, 0x1b, 0xce, 0x49}};
    virtual HResult GetCurrentSession(Session** result) = 0;  // null: no current session
    virtual HResult GetSessions(VectorView<Session>** result) = 0;
    virtual HResult add_CurrentSessionChanged(EventHandler* handler, EventToken* token) = 0;
    virtual HResult remove_CurrentSessionChanged(EventToken token) = 0;
    virtual HResult add_SessionsChanged(EventHandler* handler, EventToken* token) = 0;
    virtual HResult remove_SessionsChanged(EventToken token) = 0;

protected:
    ~SessionManager() = default;
};

// IGlobalSystemMediaTransportControlsSessionManagerStatics.
class SessionManagerStatics : public Inspectable {
public:
    static constexpr Guid kIID = {0x2050c4ee, 0x11a0, 0x57de, {0xae, 0xd7, 0xc9, 0x7c, 0x70, 0x33, 0x82, 0x45}};
    virtual HResult RequestAsync(AsyncOperation<SessionManager>** operation) = 0;

protected:
    ~SessionManagerStatics() = default;
};

// One reference to a runtime object, released on every way out.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* adopted) : p_(adopted) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            Reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ~Ref() { Reset(); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For a call that hands out a reference: whatever was held is released.
    T** Out() {
        Reset();
        return &p_;
    }
    void Reset() {
        if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
    }

private:
    T* p_ = nullptr;
};

// What the session walk needs of the runtime itself: its strings and the
// text of its failure codes. The real one is on Windows; tests bring fakes.
class Runtime {
public:
    virtual ~Runtime() = default;
    // The text of a string the runtime handed out, as UTF-8; the string is
    // released. Never called with null.
    virtual std::string TakeString(HString s) = 0;
    // A failed call's code as an error ("class not registered").
    virtual core::Error Failure(HResult hr) = 0;
};

}  // namespace nowplaying::wrt

namespace nowplaying {

// An asynchronous operation that ended in its error state.
extern const core::Error errAsyncFailed;  // "Windows async operation failed"

// Polls the operation's IAsyncInfo every 10 ms until it is no longer running.
// Completed: success. Canceled: core::errCanceled. Error: errAsyncFailed.
// When the context ends first, the operation is cancelled and the context's
// error returned.
core::Status waitForCompletion(const core::Context& ctx, wrt::Inspectable* operation, wrt::Runtime& runtime);

// Waits for an asynchronous operation and returns what it yields (maybe null).
template <class R>
core::Result<wrt::Ref<R>> await(const core::Context& ctx, wrt::AsyncOperation<R>* operation, wrt::Runtime& runtime) {
    if (auto done = waitForCompletion(ctx, operation, runtime); !done) return std::unexpected(done.error());
    wrt::Ref<R> result;
    const wrt::HResult hr = operation->GetResults(result.Out());
    if (wrt::Failed(hr)) return std::unexpected(runtime.Failure(hr));
    return result;
}

// The session's track when it plays (status Playing) and names a title and
// an artist (the album artist standing in for a blank artist); nullopt when
// it doesn't count, including when any of its reads fails.
std::optional<Track> readPlayingSession(const core::Context& ctx, wrt::Session* session, wrt::Runtime& runtime);

// The first playing session: the current one, else the first in list order.
// errNoActiveSession when none plays or the list cannot be had.
core::Result<Track> readSessions(const core::Context& ctx, wrt::SessionManager* manager, wrt::Runtime& runtime);

// Asks for the session manager (never null on success).
core::Result<wrt::Ref<wrt::SessionManager>> requestSessionManager(const core::Context& ctx,
                                                                   wrt::SessionManagerStatics* statics,
                                                                   wrt::Runtime& runtime);

// Asks for the session manager and reads its sessions as above.
core::Result<Track> readMediaSessions(const core::Context& ctx, wrt::SessionManagerStatics* statics,
                                      wrt::Runtime& runtime);

}  // namespace nowplaying
