// The media-session listener on this system. Wine has no media sessions: the
// listener must say why it is polled, keep saying it without asking the
// runtime again, and end cleanly. On Windows it may be heard.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "fake_system.h"
#include "nowplaying/sources.h"

namespace {

TEST(WindowsMediaListener, RefreshSaysWhetherTheSessionsAreHeard) {
    std::atomic<int> notified{0};
    auto listener = nowplaying::listenWindowsMedia([&notified] { ++notified; });
    ASSERT_TRUE(listener);
    testsupport::FakeSystem system;
    nowplaying::Look look(system);
    auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), std::chrono::seconds(10));

    auto first = listener->Refresh(ctx, look);
    if (first) {
        // Heard (a real Windows): a second refresh with no news is fine too.
        EXPECT_TRUE(listener->Refresh(ctx, look));
        return;
    }
    const std::string& text = first.error().Text();
    bool known = false;
    for (const char* step : {"initialize Windows Runtime: ", "request Windows media sessions: ",
                             "open Windows media sessions: "}) {
        known = known || text.rfind(step, 0) == 0;
    }
    EXPECT_TRUE(known) << text;
    // A runtime that is missing does not appear later: the answer is kept.
    auto second = listener->Refresh(ctx, look);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().SameAs(first.error())) << second.error().Text();
    listener.reset();
    EXPECT_EQ(notified.load(), 0);
}

}  // namespace
