// The change events arrive on the runtime's threads while the watcher ends
// its subscriptions: nothing may reach notify once they are gone.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "nowplaying/media_session_events.h"
#include "winrt_fakes.h"

namespace {

using namespace testsupport::wrtfake;
using nowplaying::ChangeHandler;
using nowplaying::MediaSessionEvents;

TEST(ChangeHandlerConcurrency, DetachWaitsForACallUnderWay) {
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    ChangeHandler* handler = ChangeHandler::New(kSessionsChangedHandlerIID, [&] {
        inside = true;
        while (!release) std::this_thread::yield();
        finished = true;
    });
    std::thread raiser([handler] { handler->Invoke(nullptr, nullptr); });
    while (!inside) std::this_thread::yield();
    std::atomic<bool> detached{false};
    std::thread detacher([&] {
        handler->Detach();
        detached = true;
        // Detach returned: the call it waited for is over.
        EXPECT_TRUE(finished.load());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(detached.load()) << "Detach returned while a call was under way";
    release = true;
    raiser.join();
    detacher.join();
    handler->Release();
}

TEST(MediaSessionEventsConcurrency, EventsRaisedWhileUnsubscribingNeverOutliveIt) {
    FakeRuntime runtime;
    for (int round = 0; round < 20; ++round) {
        Ref<FakeSession> session(new FakeSession(runtime, SessionSpec{}));
        session->AddRef();
        Ref<Manager> manager(new Manager(nullptr, new SessionList({session.get()}, false)));
        // Counted through a pointer that dies with the subscriptions: a call
        // after their end would touch freed memory (ASan) or race (TSan).
        auto count = std::make_unique<std::atomic<int>>(0);
        std::atomic<int>* counter = count.get();
        auto events = MediaSessionEvents::Subscribe(manager.get(), [counter] { ++*counter; }, runtime);
        ASSERT_TRUE(events) << events.error().Text();

        // The runtime's threads hold the handlers while raising, as it does.
        std::atomic<bool> stop{false};
        std::vector<std::thread> raisers;
        for (FakeEvent* e : {&session->mediaChanged, &session->playbackChanged, &manager->sessionsChanged}) {
            EventHandler* held = e->Take();  // a reference of the raiser's own
            ASSERT_NE(held, nullptr);
            raisers.emplace_back([held, &stop] {
                while (!stop) held->Invoke(nullptr, nullptr);
                held->Release();
            });
        }
        while (counter->load() < 3) std::this_thread::yield();
        events->reset();
        count.reset();  // gone: any later call would use it
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        stop = true;
        for (auto& t : raisers) t.join();
    }
    EXPECT_EQ(liveObjects.load(), 0);
}

}  // namespace
