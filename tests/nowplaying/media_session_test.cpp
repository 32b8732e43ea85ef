/*
 * Drives the Windows media-session reader in nowplaying against fake runtime objects, checking the
 * async wait loop, the choice of a session and its track, and the error text of each failing step.
 * Each fake is built from a spec. The spec says after how many status reads its async operation
 * ends and how, or which read fails. The code under test reaches the fakes through a Manager, a
 * SessionList or a Statics object plus a FakeRuntime. The fixture counts live objects and strings,
 * so every path, including errors and time limits, must release all it took.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "nowplaying/media_session.h"
#include "winrt_fakes.h"

namespace {

using namespace testsupport::wrtfake;
using nowplaying::Track;
using Clock = std::chrono::steady_clock;

// Every test leaves no runtime object or string behind.
class MediaSession : public ::testing::Test {
protected:
    // Starting from zero lets TearDown blame a leak on this test alone rather than on one that ran
    // before it.
    void SetUp() override { ASSERT_EQ(liveObjects.load(), 0); }
    void TearDown() override {
        EXPECT_EQ(liveObjects.load(), 0) << "runtime objects not released";
        // Strings are counted apart from objects, so a text read from a session and not freed
        // fails here even when every object was released.
        EXPECT_EQ(runtime.liveStrings.load(), 0) << "runtime strings not released";
    }

    // The new session is handed to a SessionList or Manager, which takes over its reference; the
    // test keeps none of its own.
    FakeSession* session(SessionSpec spec) { return new FakeSession(runtime, std::move(spec)); }

    // Texts are in the order title, artist, album, album artist, so these sessions carry album
    // "Album" and no album artist; status stays at the spec's default.
    SessionSpec playing(std::string title, std::string artist) {
        SessionSpec s;
        s.texts = {title, artist, "Album", ""};
        s.appId = "App";
        return s;
    }

    FakeRuntime runtime;
};

// A fresh manager with no current session and a list (the sessions'
// references taken over).
Manager* managerOf(std::vector<FakeSession*> list) { return new Manager(nullptr, new SessionList(std::move(list), false)); }

// Each case builds an operation that reports its end status after completeAfter extra status
// reads, then checks what await makes of it; the properties object is only the payload.
TEST_F(MediaSession, AwaitOutcomes) {
    struct Case {
        const char* name;
        int completeAfter;
        AsyncStatus end;
        bool noAsyncInfo;
        HResult statusFails;
        HResult resultsFail;
        const char* wantError;  // nullptr: the result is wanted
    };
    const Case cases[] = {
        {"completed at the first look", 0, AsyncStatus::Completed, false, kOK, kOK, nullptr},
        {"completed after a few ticks", 3, AsyncStatus::Completed, false, kOK, kOK, nullptr},
        {"ended in error", 2, AsyncStatus::Error, false, kOK, kOK, "Windows async operation failed"},
        {"cancelled by someone else", 1, AsyncStatus::Canceled, false, kOK, kOK, "context canceled"},
        {"no IAsyncInfo", 0, AsyncStatus::Completed, true, kOK, kOK, "error 0x80004002"},
        {"status unreadable", 0, AsyncStatus::Completed, false, kFail, kOK, "error 0x80004005"},
        {"results fail", 0, AsyncStatus::Completed, false, kOK, static_cast<HResult>(0x8000000e), "error 0x8000000e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The Ref owns the operation, so it is released at the end of each pass and the leak count
        // in TearDown covers every case.
        Ref<Operation<SessionMediaProperties>> op(
            new Operation<SessionMediaProperties>(new Properties(runtime, {}), c.completeAfter, c.end));
        op->noAsyncInfo = c.noAsyncInfo;
        op->statusFails = c.statusFails;
        op->resultsFail = c.resultsFail;
        auto got = nowplaying::await(core::Context(), static_cast<AsyncOperation<SessionMediaProperties>*>(op.get()),
                                     runtime);
        if (c.wantError == nullptr) {
            ASSERT_TRUE(got) << got.error().Text();
            EXPECT_TRUE(*got);
            // One status read per tick plus the one that sees the end: completeAfter 3 gives 4
            // reads, and 0 gives 1.
            EXPECT_EQ(op->statusReads.load(), c.completeAfter + 1);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().Text(), c.wantError);
        }
        // await cancels only when its own context ends; an operation that ends by itself, even as
        // Canceled, is never cancelled by it.
        EXPECT_FALSE(op->cancelled.load());
    }
    // The sentinels themselves, for callers that test identity.
    Ref<Operation<SessionMediaProperties>> failed(
        new Operation<SessionMediaProperties>(nullptr, 0, AsyncStatus::Error));
    // waitForCompletion works on the AsyncInfo side alone, so these sentinel checks need no result
    // and the operation can hold nullptr.
    EXPECT_TRUE(nowplaying::waitForCompletion(core::Context(), static_cast<AsyncInfo*>(failed.get()), runtime)
                    .error()
                    .Is(nowplaying::errAsyncFailed));
    Ref<Operation<SessionMediaProperties>> cancelled(
        new Operation<SessionMediaProperties>(nullptr, 0, AsyncStatus::Canceled));
    EXPECT_TRUE(nowplaying::waitForCompletion(core::Context(), static_cast<AsyncInfo*>(cancelled.get()), runtime)
                    .error()
                    .Is(core::errCanceled));
}

TEST_F(MediaSession, AwaitEndsWithTheContextAndCancelsTheOperation) {
    // Deadline mid-wait.
    {
        // completeAfter -1 keeps the operation running forever, so only the context can end the
        // wait.
        Ref<Operation<SessionMediaProperties>> op(new Operation<SessionMediaProperties>(nullptr, -1));
        auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), std::chrono::milliseconds(150));
        const auto start = Clock::now();
        auto got = nowplaying::await(ctx, static_cast<AsyncOperation<SessionMediaProperties>*>(op.get()), runtime);
        // The wait ends through the context, so the error is the context's own and the
        // still-running operation must be cancelled before await returns.
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().SameAs(core::errDeadlineExceeded)) << got.error().Text();
        EXPECT_TRUE(op->cancelled.load());
        EXPECT_GT(op->statusReads.load(), 1);  // it did poll while waiting
        // The loose bound only catches a wait that ignores the 150 ms deadline; it is not a timing
        // measure.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    }
    // Cancelled from another thread mid-wait.
    {
        Ref<Operation<SessionMediaProperties>> op(new Operation<SessionMediaProperties>(nullptr, -1));
        auto [ctx, cancel] = core::Context::WithCancel(core::Context());
        // Cancels from another thread after about 60 ms, so the cancel arrives while await is
        // polling rather than before it starts.
        std::thread canceller([&cancel] {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            cancel();
        });
        auto got = nowplaying::await(ctx, static_cast<AsyncOperation<SessionMediaProperties>*>(op.get()), runtime);
        // Joined before the checks so the thread never outlives the cancel function it captured by
        // reference.
        canceller.join();
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().SameAs(core::errCanceled)) << got.error().Text();
        EXPECT_TRUE(op->cancelled.load());
    }
}

// Each case puts an optional current session and a list into a Manager and checks the one track
// readSessions picks, or that it reports errNoActiveSession.
TEST_F(MediaSession, SessionChoice) {
    using S = PlaybackStatus;
    struct Case {
        const char* name;
        std::optional<SessionSpec> current;
        std::vector<SessionSpec> list;
        std::optional<Track> want;  // nullopt: nothing found
    };
    auto spec = [&](S status, Texts texts, std::optional<std::string> appId = "App") {
        SessionSpec s;
        s.status = status;
        s.texts = std::move(texts);
        s.appId = std::move(appId);
        return s;
    };
    // These tracks carry only title, artist, album and the app id as Source; genre, tempo and key
    // stay empty or 0.
    auto track = [](std::string title, std::string artist, std::string album, std::string source) {
        return Track{std::move(title), std::move(artist), std::move(album), "", 0, "", std::move(source),
                     "Windows media session"};
    };
    // Three sessions look playable but each fails one read: the properties operation ends in error
    // after two ticks, the playback info cannot be read, or the properties request itself fails.
    SessionSpec hung = spec(S::Playing, {"Hung", "Artist", "", ""});
    hung.propertiesAfter = 2;
    hung.propertiesEnd = AsyncStatus::Error;
    SessionSpec noPlayback = spec(S::Playing, {"T", "A", "", ""});
    noPlayback.playbackFails = true;
    SessionSpec noProperties = spec(S::Playing, {"T", "A", "", ""});
    noProperties.propertiesRequestFails = true;

    // Blank means empty after trimming, and trimming covers tab, newline and U+00A0 as well as
    // spaces. An artist of "  " falls back to the album artist, while a blank title passes the
    // session over.
    const Case cases[] = {
        {"current paused, another playing",
         spec(S::Paused, {"Paused", "X", "", ""}),
         {spec(S::Paused, {"Paused", "X", "", ""}), spec(S::Playing, {"Song", "Artist", "LP", ""}, "Spotify.exe")},
         track("Song", "Artist", "LP", "Spotify.exe")},
        {"current playing wins over the list", spec(S::Playing, {"Current", "A", "", ""}, "cur"),
         {spec(S::Playing, {"Listed", "B", "", ""})}, track("Current", "A", "", "cur")},
        {"album artist stands in for a blank artist", std::nullopt,
         {spec(S::Playing, {"Song A", "  ", "", "Artist B"})}, track("Song A", "Artist B", "", "App")},
        {"unreadable artist, album artist used", std::nullopt,
         {spec(S::Playing, {"Song A", std::nullopt, std::nullopt, "Artist B"})}, track("Song A", "Artist B", "", "App")},
        {"blank title passed over", std::nullopt,
         {spec(S::Playing, {" ", "Artist", "", ""}), spec(S::Playing, {"Next", "Artist", "", ""})},
         track("Next", "Artist", "", "App")},
        {"no artist at all passed over", std::nullopt, {spec(S::Playing, {"Song", "", "", " "})}, std::nullopt},
        {"not playing: every other status", std::nullopt,
         {spec(S::Changing, {"T", "A", "", ""}), spec(S::Stopped, {"T", "A", "", ""}),
          spec(S::Paused, {"T", "A", "", ""}), spec(S::Opened, {"T", "A", "", ""}),
          spec(S::Closed, {"T", "A", "", ""})},
         std::nullopt},
        {"two playing: list order", std::nullopt,
         {spec(S::Playing, {"First", "A", "", ""}), spec(S::Playing, {"Second", "B", "", ""})},
         track("First", "A", "", "App")},
        {"texts and app id trimmed", std::nullopt,
         {spec(S::Playing, {"\t Song \n", " Artist\u00a0", " Album ", ""}, "  Microsoft.ZuneMusic_8wekyb3d8bbwe!Music ")},
         track("Song", "Artist", "Album", "Microsoft.ZuneMusic_8wekyb3d8bbwe!Music")},
        {"unreadable app id leaves Source empty", std::nullopt, {spec(S::Playing, {"Song", "Artist", "", ""}, std::nullopt)},
         track("Song", "Artist", "", "")},
        {"failing reads pass a session over", std::nullopt,
         {noPlayback, noProperties, hung, spec(S::Playing, {"Fine", "A", "", ""})}, track("Fine", "A", "", "App")},
        {"empty list", std::nullopt, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FakeSession*> list;
        // The list takes over each session's reference.
        for (const auto& s : c.list) list.push_back(session(s));
        FakeSession* current = c.current ? session(*c.current) : nullptr;
        // The Manager takes over the current session and the list, so releasing it must release
        // every session.
        Ref<Manager> manager(new Manager(current, new SessionList(std::move(list), false)));
        // readSessions tries a playing current session first, then the list in order, taking the
        // first usable one.
        auto got = nowplaying::readSessions(core::Context(), manager.get(), runtime);
        if (c.want) {
            ASSERT_TRUE(got) << got.error().Text();
            EXPECT_EQ(*got, *c.want);
        } else {
            // Anything without a usable playing session, from a paused current session to an empty
            // list, ends in errNoActiveSession.
            ASSERT_FALSE(got);
            EXPECT_TRUE(got.error().Is(nowplaying::errNoActiveSession)) << got.error().Text();
        }
    }
}

// A missing list means nothing to look at, while an unreadable size means the source could not
// look; errNoActiveSession tells the two apart.
TEST_F(MediaSession, SessionListFailures) {
    // No list at all: nothing found.
    {
        Ref<Manager> manager(new Manager(nullptr, nullptr));
        auto got = nowplaying::readSessions(core::Context(), manager.get(), runtime);
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().Is(nowplaying::errNoActiveSession));
    }
    // A list whose size cannot be read: this source could not look.
    {
        // The true argument makes reading the list's size fail.
        Ref<Manager> manager(new Manager(nullptr, new SessionList({session(playing("T", "A"))}, true)));
        auto got = nowplaying::readSessions(core::Context(), manager.get(), runtime);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().Text(), "enumerate Windows media sessions: error 0x80004005");
        // Not errNoActiveSession, so a caller can tell a failed lookup from an idle system.
        EXPECT_FALSE(got.error().Is(nowplaying::errNoActiveSession));
    }
}

// readMediaSessions asks Statics for the manager's operation, waits on it, then reads sessions;
// each step's failure carries its own step prefix.
TEST_F(MediaSession, ManagerRequest) {
    const HResult notRegistered = static_cast<HResult>(0x80040154);
    // Activation works but the request fails.
    {
        Ref<Statics> statics(new Statics(nullptr, notRegistered));
        auto got = nowplaying::readMediaSessions(core::Context(), statics.get(), runtime);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().Text(), "request Windows media sessions: error 0x80040154");
    }
    // The manager's operation fails.
    {
        Ref<Statics> statics(new Statics(new Operation<SessionManager>(nullptr, 1, AsyncStatus::Error), kOK));
        auto got = nowplaying::readMediaSessions(core::Context(), statics.get(), runtime);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().Text(), "open Windows media sessions: Windows async operation failed");
        // The sentinel survives the "open" prefix, so Is still finds it through the wrapping.
        EXPECT_TRUE(got.error().Is(nowplaying::errAsyncFailed));
    }
    // The time limit passes while the manager is awaited.
    {
        auto* op = new Operation<SessionManager>(managerOf({session(playing("T", "A"))}), -1);
        // The extra reference keeps the operation alive after Statics and the reader drop theirs,
        // so cancelled can still be read after the call.
        op->AddRef();
        Ref<Operation<SessionManager>> watched(op);
        Ref<Statics> statics(new Statics(op, kOK));
        auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), std::chrono::milliseconds(100));
        auto got = nowplaying::readMediaSessions(ctx, statics.get(), runtime);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().Text(), "open Windows media sessions: context deadline exceeded");
        EXPECT_TRUE(got.error().Is(core::errDeadlineExceeded));
        EXPECT_TRUE(watched->cancelled.load());
    }
    // The whole way to a track.
    {
        // Completes after two ticks with a manager holding one playing session; Album comes from
        // the fixed "Album" in playing().
        auto* manager = managerOf({session(playing("Song", "Artist"))});
        Ref<Statics> statics(new Statics(new Operation<SessionManager>(manager, 2), kOK));
        auto got = nowplaying::readMediaSessions(core::Context(), statics.get(), runtime);
        ASSERT_TRUE(got) << got.error().Text();
        EXPECT_EQ(got->Title, "Song");
        EXPECT_EQ(got->Artist, "Artist");
        EXPECT_EQ(got->Album, "Album");
    }
}

// A deadline reached while one session's properties are awaited skips only that session. Later
// sessions are still read, but only if their properties are ready without another wait.
TEST_F(MediaSession, TimeLimitDuringPropertiesPassesOnlyThatSessionOver) {
    SessionSpec stuck = playing("Stuck", "A");
    // -1 means the properties never complete, so the 100 ms deadline always ends that wait.
    stuck.propertiesAfter = -1;
    SessionSpec ready = playing("Ready", "B");
    SessionSpec slow = playing("Slow", "C");
    // Five ticks, which cannot pass once the deadline has already gone.
    slow.propertiesAfter = 5;

    // After the stuck session, one whose properties are there at the first
    // look is still returned...
    {
        auto* stuckSession = session(stuck);
        // The extra reference lets watched read the request count after the manager has released
        // the session.
        stuckSession->AddRef();
        Ref<FakeSession> watched(stuckSession);
        Ref<Manager> manager(managerOf({stuckSession, session(ready)}));
        auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), std::chrono::milliseconds(100));
        auto got = nowplaying::readSessions(ctx, manager.get(), runtime);
        ASSERT_TRUE(got) << got.error().Text();
        EXPECT_EQ(got->Title, "Ready");
        // The stuck session is asked once; the deadline does not make the reader ask it again.
        EXPECT_EQ(watched->propertyRequests.load(), 1);
    }
    // ...but one that would need another tick is not.
    {
        Ref<Manager> manager(managerOf({session(stuck), session(slow)}));
        auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), std::chrono::milliseconds(100));
        auto got = nowplaying::readSessions(ctx, manager.get(), runtime);
        ASSERT_FALSE(got);
        // The time limit itself is not the error: with no session read, the answer is
        // errNoActiveSession.
        EXPECT_TRUE(got.error().Is(nowplaying::errNoActiveSession)) << got.error().Text();
    }
}

}  // namespace
