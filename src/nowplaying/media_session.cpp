/*
 * Reads the playing track from the system media sessions through the declared runtime interfaces.
 * readMediaSessions requests the session manager, awaits it and hands it to readSessions, which
 * tries the current session and then each listed one. Each asynchronous call is awaited by polling
 * its status between the context's sleeps. Every object is held in a Ref, so its reference is
 * released on each return path. Runtime strings become UTF-8 and are released through the Runtime,
 * which also turns failure codes into errors.
 */
#include "nowplaying/media_session.h"

#include <chrono>

#include "core/unicode.h"

namespace nowplaying {

const core::Error errAsyncFailed = core::Error::New("Windows async operation failed");

namespace {

// How often a running operation's status is read.
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// A string property: its trimmed text, or "" when the read fails. The string
// is released whatever the call answered.
template <class Getter>
std::string readText(wrt::Runtime& runtime, Getter get) {
    wrt::HString s = nullptr;
    const wrt::HResult hr = get(&s);
    // TakeString must not see null, and it runs before the failure test so that a string handed
    // out alongside a failing code is still released.
    std::string text = s != nullptr ? runtime.TakeString(s) : std::string();
    if (wrt::Failed(hr)) return {};
    return std::string(core::unicode::TrimSpace(text));
}

}  // namespace

core::Status waitForCompletion(const core::Context& ctx, wrt::Inspectable* operation, wrt::Runtime& runtime) {
    wrt::Ref<wrt::AsyncInfo> info;
    // The status is asked of the operation's IAsyncInfo interface, not of the operation itself.
    wrt::HResult hr = operation->QueryInterface(wrt::AsyncInfo::kIID, reinterpret_cast<void**>(info.Out()));
    if (wrt::Failed(hr)) return std::unexpected(runtime.Failure(hr));
    // A success code with a null interface is still reported as kNoInterface.
    if (!info) return std::unexpected(runtime.Failure(wrt::kNoInterface));
    for (;;) {
        wrt::AsyncStatus status = wrt::AsyncStatus::Started;
        hr = info->get_Status(&status);
        if (wrt::Failed(hr)) return std::unexpected(runtime.Failure(hr));
        switch (status) {
            case wrt::AsyncStatus::Completed:
                return {};
            case wrt::AsyncStatus::Canceled:
                return std::unexpected(core::errCanceled);
            case wrt::AsyncStatus::Error:
                return std::unexpected(errAsyncFailed);
            // Started and any value outside the four known statuses keep the loop polling.
            case wrt::AsyncStatus::Started:
            default:
                break;
        }
        // A finished operation returns before any sleep; only a final status, a failed status read
        // or the context ending during a sleep leaves the loop.
        if (auto slept = ctx.Sleep(kPollInterval); !slept) {
            // Nobody will collect the result: tell Windows to stop working on it.
            info->Cancel();
            return std::unexpected(slept.error());
        }
    }
}

std::optional<Track> readPlayingSession(const core::Context& ctx, wrt::Session* session, wrt::Runtime& runtime) {
    {
        // This scope releases the playback info before the properties are awaited. A failed call,
        // a null object or any status but Playing means the session does not count.
        wrt::Ref<wrt::SessionPlaybackInfo> playback;
        if (wrt::Failed(session->GetPlaybackInfo(playback.Out())) || !playback) return std::nullopt;
        wrt::PlaybackStatus status = wrt::PlaybackStatus::Closed;
        if (wrt::Failed(playback->get_PlaybackStatus(&status)) || status != wrt::PlaybackStatus::Playing) {
            return std::nullopt;
        }
    }

    wrt::Ref<wrt::AsyncOperation<wrt::SessionMediaProperties>> operation;
    if (wrt::Failed(session->TryGetMediaPropertiesAsync(operation.Out())) || !operation) return std::nullopt;
    auto properties = await(ctx, operation.get(), runtime);
    // A failed or cancelled wait and a null result alike make the session not count; the error is
    // dropped.
    if (!properties || !*properties) return std::nullopt;
    wrt::SessionMediaProperties* p = properties->get();

    Track track;
    track.Title = readText(runtime, [p](wrt::HString* s) { return p->get_Title(s); });
    track.Artist = readText(runtime, [p](wrt::HString* s) { return p->get_Artist(s); });
    track.Album = readText(runtime, [p](wrt::HString* s) { return p->get_AlbumTitle(s); });
    // The album artist is read only when the artist is blank.
    if (track.Artist.empty()) track.Artist = readText(runtime, [p](wrt::HString* s) { return p->get_AlbumArtist(s); });
    if (track.Title.empty() || track.Artist.empty()) return std::nullopt;

    // The source is the app's user model id; it may be empty, since readText turns a failed read
    // into "".
    track.Source = readText(runtime, [session](wrt::HString* s) { return session->get_SourceAppUserModelId(s); });
    track.Detection = "Windows media session";
    return track;
}

core::Result<Track> readSessions(const core::Context& ctx, wrt::SessionManager* manager, wrt::Runtime& runtime) {
    {
        // The current session's reference is released at the end of this scope, before the list is
        // fetched; a failed call or no current session falls through to the list.
        wrt::Ref<wrt::Session> current;
        if (!wrt::Failed(manager->GetCurrentSession(current.Out())) && current) {
            if (auto track = readPlayingSession(ctx, current.get(), runtime)) return *track;
        }
    }

    wrt::Ref<wrt::VectorView<wrt::Session>> sessions;
    if (wrt::Failed(manager->GetSessions(sessions.Out())) || !sessions) {
        return std::unexpected(nothingFound("Windows gave no list of media sessions"));
    }
    std::uint32_t size = 0;
    // A failed size read is a wrapped error, unlike a missing list, which is nothingFound.
    if (const wrt::HResult hr = sessions->get_Size(&size); wrt::Failed(hr)) {
        return core::FailWrap("enumerate Windows media sessions", runtime.Failure(hr));
    }
    // The current session may come up again here; only a playing one ends
    // the search, so reading it twice changes nothing.
    for (std::uint32_t i = 0; i < size; ++i) {
        wrt::Ref<wrt::Session> session;
        // A session that cannot be fetched is skipped rather than ending the search.
        if (wrt::Failed(sessions->GetAt(i, session.Out())) || !session) continue;
        if (auto track = readPlayingSession(ctx, session.get(), runtime)) return *track;
    }
    // Size 0 gets its own reason; otherwise sessions existed but none was playing with a title and
    // an artist.
    if (size == 0) return std::unexpected(nothingFound("no application publishes a Windows media session"));
    return std::unexpected(nothingFound("no Windows media session is playing a track with a title and an artist"));
}

core::Result<wrt::Ref<wrt::SessionManager>> requestSessionManager(const core::Context& ctx,
                                                                   wrt::SessionManagerStatics* statics,
                                                                   wrt::Runtime& runtime) {
    wrt::Ref<wrt::AsyncOperation<wrt::SessionManager>> operation;
    if (const wrt::HResult hr = statics->RequestAsync(operation.Out()); wrt::Failed(hr)) {
        return core::FailWrap("request Windows media sessions", runtime.Failure(hr));
    }
    // A success code that hands out no operation is reported as kFail.
    if (!operation) return core::FailWrap("request Windows media sessions", runtime.Failure(wrt::kFail));
    auto manager = await(ctx, operation.get(), runtime);
    if (!manager) return core::FailWrap("open Windows media sessions", manager.error());
    // A null manager on success becomes an error, so callers may use it without checking.
    if (!*manager) return core::FailWrap("open Windows media sessions", core::Error::New("Windows gave no session manager"));
    return std::move(*manager);
}

core::Result<Track> readMediaSessions(const core::Context& ctx, wrt::SessionManagerStatics* statics,
                                      wrt::Runtime& runtime) {
    auto manager = requestSessionManager(ctx, statics, runtime);
    if (!manager) return std::unexpected(manager.error());
    // The manager's Ref lives until this function returns, so it outlasts the whole session walk.
    return readSessions(ctx, manager->get(), runtime);
}

}  // namespace nowplaying
