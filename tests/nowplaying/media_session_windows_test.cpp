#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "fake_system.h"
#include "nowplaying/sources.h"

namespace {

// The real source on this system. Wine has no media sessions at all, so
// there it must fail with one of its own errors (never crash); on Windows it
// may find a track or nothing. Either way the thread's COM state is as it was.
void expectSaneAnswer(const core::Result<nowplaying::Track>& got) {
    if (got) {
        EXPECT_FALSE(got->Title.empty());
        EXPECT_EQ(got->Detection, "Windows media session");
        return;
    }
    if (got.error().Is(nowplaying::errNoActiveSession)) return;
    const std::string& text = got.error().Text();
    bool known = false;
    for (const char* step : {"initialize Windows Runtime: ", "request Windows media sessions: ",
                             "open Windows media sessions: ", "enumerate Windows media sessions: "}) {
        known = known || text.rfind(step, 0) == 0;
    }
    EXPECT_TRUE(known) << text;
}

core::Result<nowplaying::Track> ask() {
    testsupport::FakeSystem system;
    nowplaying::Look look(system);
    auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), std::chrono::seconds(5));
    return nowplaying::currentWindowsMedia(ctx, look);
}

TEST(WindowsMediaSession, RealSystemAnswersAndLeavesCOMAsItWas) {
    // A fresh thread: the runtime is initialised for the call and
    // uninitialised after it, so afterwards the thread can still choose its
    // apartment freely.
    std::thread([] {
        expectSaneAnswer(ask());
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        EXPECT_EQ(hr, S_OK) << "the call left the thread initialised";
        if (SUCCEEDED(hr)) CoUninitialize();
    }).join();

    // A thread that is single-threaded already keeps its apartment.
    std::thread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        expectSaneAnswer(ask());
        const HRESULT again = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        EXPECT_EQ(again, S_FALSE) << "the apartment changed";
        if (SUCCEEDED(again)) CoUninitialize();
        CoUninitialize();
    }).join();

    // A multithreaded one stays initialised once, as before.
    std::thread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        expectSaneAnswer(ask());
        CoUninitialize();
        const HRESULT after = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        EXPECT_EQ(after, S_OK) << "the call left an initialisation behind";
        if (SUCCEEDED(after)) CoUninitialize();
    }).join();
}

}  // namespace
