// The Windows media sessions' change events without the runtime: the
// declarations against the published ids and slots, our delegate object, and
// the subscriptions driven by fake runtime objects (Wine has no media
// sessions, so the real event path cannot run there).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "nowplaying/media_session_events.h"
#include "winrt_fakes.h"
#include "support/vtable_slots.h"

namespace {

using testsupport::GuidText;
using testsupport::SlotOf;

using namespace testsupport::wrtfake;
using nowplaying::ChangeHandler;
using nowplaying::MediaSessionEvents;

// --- Interface ids and vtable slots -------------------------------------------

// Checked against the Windows SDK's windows.media.control.h (its
// __declspec(uuid) specialisations and C vtables) and the Windows metadata as
// generated into windows-rs (Windows/Media/Control); the delegate ids are
// also derived by the runtime's parameterised-id rule.
TEST(MediaSessionDeclarations, InterfaceIdsMatchThePublishedOnes) {
    const struct {
        const char* name;
        Guid id;
        const char* published;
    } ids[] = {
        {"IGlobalSystemMediaTransportControlsSessionManagerStatics", SessionManagerStatics::kIID,
         "2050c4ee-11a0-57de-aed7-c97c70338245"},
        {"IGlobalSystemMediaTransportControlsSessionManager", SessionManager::kIID,
         "cace8eac-e86e-504a-ab31-5ff8ff1bce49"},
        {"IGlobalSystemMediaTransportControlsSession", Session::kIID, "7148c835-9b14-5ae2-ab85-dc9b1c14e1a8"},
        {"IAsyncInfo", AsyncInfo::kIID, "00000036-0000-0000-c000-000000000046"},
        {"IUnknown", kUnknownIID, "00000000-0000-0000-c000-000000000046"},
        {"IAgileObject", kAgileObjectIID, "94ea2b94-e9cc-49e0-c0ff-ee64ca8f5b90"},
        {"TypedEventHandler<Manager, CurrentSessionChangedEventArgs>", kCurrentSessionChangedHandlerIID,
         "228bd0ed-1fa2-5e9b-a6ec-42566173103b"},
        {"TypedEventHandler<Manager, SessionsChangedEventArgs>", kSessionsChangedHandlerIID,
         "2e2a8630-dc8c-530a-9746-bc984d4b029e"},
        {"TypedEventHandler<Session, MediaPropertiesChangedEventArgs>", kMediaPropertiesChangedHandlerIID,
         "0f2ce2b7-afa7-5ed0-8cb6-8c40cf9b3a5f"},
        {"TypedEventHandler<Session, PlaybackInfoChangedEventArgs>", kPlaybackInfoChangedHandlerIID,
         "2bdf1426-d41f-5896-897f-efc0b0fa7392"},
    };
    for (const auto& id : ids) EXPECT_EQ(GuidText(id.id), id.published) << id.name;
}

TEST(MediaSessionDeclarations, EveryMethodCalledSitsInItsPublishedSlot) {
    const struct {
        const char* method;
        std::size_t slot;
        std::size_t published;
    } rows[] = {
        {"IUnknown::QueryInterface", SlotOf(&Unknown::QueryInterface), 0},
        {"IUnknown::Release", SlotOf(&Unknown::Release), 2},
        {"IInspectable::GetTrustLevel", SlotOf(&Inspectable::GetTrustLevel), 5},
        {"TypedEventHandler::Invoke", SlotOf(&EventHandler::Invoke), 3},
        {"IAsyncInfo::get_Status", SlotOf(&AsyncInfo::get_Status), 7},
        {"IAsyncInfo::Cancel", SlotOf(&AsyncInfo::Cancel), 9},
        {"IAsyncOperation::GetResults", SlotOf(&AsyncOperation<SessionManager>::GetResults), 8},
        {"IVectorView::GetAt", SlotOf(&VectorView<Session>::GetAt), 6},
        {"IVectorView::get_Size", SlotOf(&VectorView<Session>::get_Size), 7},
        {"Statics::RequestAsync", SlotOf(&SessionManagerStatics::RequestAsync), 6},
        {"Manager::GetCurrentSession", SlotOf(&SessionManager::GetCurrentSession), 6},
        {"Manager::GetSessions", SlotOf(&SessionManager::GetSessions), 7},
        {"Manager::add_CurrentSessionChanged", SlotOf(&SessionManager::add_CurrentSessionChanged), 8},
        {"Manager::remove_CurrentSessionChanged", SlotOf(&SessionManager::remove_CurrentSessionChanged), 9},
        {"Manager::add_SessionsChanged", SlotOf(&SessionManager::add_SessionsChanged), 10},
        {"Manager::remove_SessionsChanged", SlotOf(&SessionManager::remove_SessionsChanged), 11},
        {"Session::get_SourceAppUserModelId", SlotOf(&Session::get_SourceAppUserModelId), 6},
        {"Session::TryGetMediaPropertiesAsync", SlotOf(&Session::TryGetMediaPropertiesAsync), 7},
        {"Session::GetPlaybackInfo", SlotOf(&Session::GetPlaybackInfo), 9},
        {"Session::add_TimelinePropertiesChanged", SlotOf(&Session::add_TimelinePropertiesChanged), 25},
        {"Session::add_PlaybackInfoChanged", SlotOf(&Session::add_PlaybackInfoChanged), 27},
        {"Session::remove_PlaybackInfoChanged", SlotOf(&Session::remove_PlaybackInfoChanged), 28},
        {"Session::add_MediaPropertiesChanged", SlotOf(&Session::add_MediaPropertiesChanged), 29},
        {"Session::remove_MediaPropertiesChanged", SlotOf(&Session::remove_MediaPropertiesChanged), 30},
        {"MediaProperties::get_Title", SlotOf(&SessionMediaProperties::get_Title), 6},
        {"MediaProperties::get_Artist", SlotOf(&SessionMediaProperties::get_Artist), 9},
        {"MediaProperties::get_AlbumTitle", SlotOf(&SessionMediaProperties::get_AlbumTitle), 10},
        {"PlaybackInfo::get_PlaybackStatus", SlotOf(&SessionPlaybackInfo::get_PlaybackStatus), 7},
    };
    for (const auto& row : rows) EXPECT_EQ(row.slot, row.published) << row.method;
    // An EventRegistrationToken is one 64-bit value, passed by value.
    EXPECT_EQ(sizeof(EventToken), 8u);
}

// --- The delegate object -----------------------------------------------------

TEST(ChangeHandlerObject, AnswersItsInterfacesCountsReferencesAndCallsUntilDetached) {
    std::atomic<int> calls{0};
    ChangeHandler* handler = ChangeHandler::New(kMediaPropertiesChangedHandlerIID, [&calls] { ++calls; });

    const struct {
        const char* name;
        Guid iid;
        bool answered;
    } asks[] = {
        {"its own delegate", kMediaPropertiesChangedHandlerIID, true},
        {"IUnknown", kUnknownIID, true},
        {"IAgileObject", kAgileObjectIID, true},
        {"another delegate", kPlaybackInfoChangedHandlerIID, false},
        {"IAsyncInfo", AsyncInfo::kIID, false},
    };
    for (const auto& ask : asks) {
        SCOPED_TRACE(ask.name);
        void* object = reinterpret_cast<void*>(1);
        const HResult hr = handler->QueryInterface(ask.iid, &object);
        if (ask.answered) {
            ASSERT_EQ(hr, kOK);
            ASSERT_EQ(object, static_cast<EventHandler*>(handler));
            // The answer holds a reference of its own.
            EXPECT_EQ(static_cast<EventHandler*>(object)->Release(), 1u);
        } else {
            EXPECT_EQ(hr, kNoInterface);
            EXPECT_EQ(object, nullptr);
        }
    }

    EXPECT_EQ(handler->Invoke(nullptr, nullptr), kOK);
    EXPECT_EQ(handler->Invoke(nullptr, nullptr), kOK);
    EXPECT_EQ(calls.load(), 2);

    // A runtime holding on to the handler past the end still gets an answer,
    // but reaches nobody.
    EXPECT_EQ(handler->AddRef(), 2u);
    handler->Detach();
    EXPECT_EQ(handler->Invoke(nullptr, nullptr), kOK);
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(handler->Release(), 1u);
    EXPECT_EQ(handler->Release(), 0u);  // gone (ASan would see a leak or a double free)
}

// --- The subscriptions ---------------------------------------------------------

class SessionEvents : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(liveObjects.load(), 0); }
    void TearDown() override { EXPECT_EQ(liveObjects.load(), 0) << "runtime objects not released"; }

    FakeSession* session() { return new FakeSession(runtime, SessionSpec{}); }
    // A list of the given sessions, each with a reference of the list's own.
    SessionList* listOf(std::vector<FakeSession*> sessions) {
        for (auto* s : sessions) s->AddRef();
        return new SessionList(std::move(sessions), false);
    }

    core::Result<std::unique_ptr<MediaSessionEvents>> subscribe(Manager* manager) {
        return MediaSessionEvents::Subscribe(manager, [this] { ++notified; }, runtime);
    }

    FakeRuntime runtime;
    std::atomic<int> notified{0};
};

TEST_F(SessionEvents, EveryEventNotifiesAndTheSessionSetIsFollowed) {
    Ref<FakeSession> a(session()), b(session()), c(session());
    Ref<Manager> manager(new Manager(nullptr, listOf({a.get(), b.get()})));

    auto events = subscribe(manager.get());
    ASSERT_TRUE(events) << events.error().Text();
    EXPECT_EQ(manager->currentChanged.Count(), 1u);
    EXPECT_EQ(manager->sessionsChanged.Count(), 1u);
    for (auto* s : {a.get(), b.get()}) {
        EXPECT_EQ(s->mediaChanged.Count(), 1u);
        EXPECT_EQ(s->playbackChanged.Count(), 1u);
        EXPECT_EQ(s->timelineChanged.Count(), 0u);  // the position moves all the time: not heard
    }
    // Each subscription was made with the handler of its own delegate id.
    const struct {
        const char* name;
        FakeEvent& event;
        Guid iid;
    } subscriptions[] = {
        {"CurrentSessionChanged", manager->currentChanged, kCurrentSessionChangedHandlerIID},
        {"SessionsChanged", manager->sessionsChanged, kSessionsChangedHandlerIID},
        {"MediaPropertiesChanged", a->mediaChanged, kMediaPropertiesChangedHandlerIID},
        {"PlaybackInfoChanged", a->playbackChanged, kPlaybackInfoChangedHandlerIID},
    };
    for (const auto& sub : subscriptions) {
        SCOPED_TRACE(sub.name);
        Ref<EventHandler> handler(sub.event.Take());
        ASSERT_TRUE(handler);
        Ref<Unknown> same;
        EXPECT_EQ(handler->QueryInterface(sub.iid, reinterpret_cast<void**>(same.Out())), kOK);
        const int before = notified.load();
        sub.event.Raise();
        EXPECT_EQ(notified.load(), before + 1);
    }

    // The manager's events above had the set read again; after that, with
    // nothing announced, an update does not even read the list.
    EXPECT_TRUE((*events)->Update(runtime));
    const int listed = manager->listRequests.load();
    EXPECT_TRUE((*events)->Update(runtime));
    EXPECT_EQ(manager->listRequests.load(), listed);

    // b leaves, c arrives; the manager says so.
    manager->SetList(listOf({a.get(), c.get()}));
    manager->sessionsChanged.Raise();
    ASSERT_TRUE((*events)->Update(runtime));
    EXPECT_EQ(a->mediaChanged.Count(), 1u) << "a session kept is not subscribed twice";
    EXPECT_EQ(b->mediaChanged.Count(), 0u);
    EXPECT_EQ(b->playbackChanged.Count(), 0u);
    EXPECT_EQ(b->mediaChanged.unknownRemovals + b->playbackChanged.unknownRemovals, 0);
    EXPECT_EQ(c->mediaChanged.Count(), 1u);
    EXPECT_EQ(c->playbackChanged.Count(), 1u);
    const int before = notified.load();
    c->mediaChanged.Raise();
    b->mediaChanged.Raise();  // nobody listens there any more
    EXPECT_EQ(notified.load(), before + 1);

    // A change of the current session also has the set read again.
    manager->SetList(listOf({c.get()}));
    manager->currentChanged.Raise();
    ASSERT_TRUE((*events)->Update(runtime));
    EXPECT_EQ(a->mediaChanged.Count(), 0u);

    // The end removes every subscription with its own token.
    events->reset();
    for (FakeEvent* e : {&manager->currentChanged, &manager->sessionsChanged, &c->mediaChanged, &c->playbackChanged}) {
        EXPECT_EQ(e->Count(), 0u);
        EXPECT_EQ(e->unknownRemovals, 0);
    }
    const int atEnd = notified.load();
    manager->sessionsChanged.Raise();
    c->playbackChanged.Raise();
    EXPECT_EQ(notified.load(), atEnd);
}

TEST_F(SessionEvents, AHandlerTheRuntimeKeepsReachesNobodyAfterTheEnd) {
    Ref<FakeSession> a(session());
    Ref<Manager> manager(new Manager(nullptr, listOf({a.get()})));
    auto events = subscribe(manager.get());
    ASSERT_TRUE(events) << events.error().Text();
    // The runtime may be raising an event while we unsubscribe, holding the
    // handler a little longer.
    Ref<EventHandler> kept(a->mediaChanged.Take());
    ASSERT_TRUE(kept);
    events->reset();
    const int atEnd = notified.load();
    EXPECT_EQ(kept->Invoke(nullptr, nullptr), kOK);
    EXPECT_EQ(notified.load(), atEnd);
}

TEST_F(SessionEvents, FailuresSayWhyAndLeaveNothingBehind) {
    // The manager refuses a subscription: nothing is left subscribed.
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "CurrentSessionChanged" : "SessionsChanged");
        Ref<FakeSession> a(session());
        Ref<Manager> manager(new Manager(nullptr, listOf({a.get()})));
        (which == 0 ? manager->currentChanged : manager->sessionsChanged).addFails = kFail;
        auto events = subscribe(manager.get());
        ASSERT_FALSE(events);
        EXPECT_EQ(events.error().Text().rfind("hear ", 0), 0u) << events.error().Text();
        EXPECT_NE(events.error().Text().find("error 0x80004005"), std::string::npos) << events.error().Text();
        EXPECT_EQ(manager->currentChanged.Count() + manager->sessionsChanged.Count(), 0u);
        EXPECT_EQ(a->mediaChanged.Count(), 0u);
    }

    // No list: refused.
    {
        Ref<Manager> manager(new Manager(nullptr, nullptr));
        auto events = subscribe(manager.get());
        ASSERT_FALSE(events);
        EXPECT_EQ(events.error().Text().rfind("list Windows media sessions: ", 0), 0u) << events.error().Text();
        EXPECT_EQ(manager->currentChanged.Count() + manager->sessionsChanged.Count(), 0u);
    }

    // One session refuses: the update says so and is tried again at the
    // next one, without news, once the session agrees.
    {
        Ref<FakeSession> a(session()), b(session());
        b->playbackChanged.addFails = static_cast<HResult>(0x80070005u);
        Ref<Manager> manager(new Manager(nullptr, listOf({a.get()})));
        auto events = subscribe(manager.get());
        ASSERT_TRUE(events) << events.error().Text();
        manager->SetList(listOf({a.get(), b.get()}));
        manager->sessionsChanged.Raise();
        auto updated = (*events)->Update(runtime);
        ASSERT_FALSE(updated);
        EXPECT_EQ(updated.error().Text(), "hear a Windows media session: error 0x80070005");
        b->playbackChanged.addFails = kOK;
        ASSERT_TRUE((*events)->Update(runtime));
        EXPECT_EQ(b->mediaChanged.Count(), 1u) << "the half-made subscription was replaced, not doubled";
        EXPECT_EQ(b->playbackChanged.Count(), 1u);
        EXPECT_EQ(a->mediaChanged.Count(), 1u);
    }
}

}  // namespace
