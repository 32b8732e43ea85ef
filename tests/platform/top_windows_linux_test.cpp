/*
 * Checks ListTopWindows against a private Xvfb server. Windows are made through an XClient with a
 * chosen pid, two title texts and a mapped flag, and each test looks up their handles in the
 * returned list. ScopedEnv points DISPLAY at the test server for the lister's own connection. A
 * missing server program skips a test, while any other server error fails it. The cases cover no
 * usable display, filtering by pid, title encodings, a window manager's client list that names a
 * destroyed window, and the server ending between two calls.
 */
#include "platform/top_windows.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/xvfb_linux.h"

// Last: Xlib defines macros such as None and Status that clash with C++ names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using testsupport::ScopedEnv;
using testsupport::Xvfb;
using testsupport::XClient;

// Linear search by handle. It returns a pointer into `list`, so the list must outlive the result.
// It returns nullptr when no entry matches.
const platform::TopWindow* findWindow(const std::vector<platform::TopWindow>& list, Window w) {
    for (const auto& t : list) {
        if (t.handle == static_cast<std::uintptr_t>(w)) return &t;
    }
    return nullptr;
}

TEST(TopWindowsLinuxTest, NoDisplayGivesNoWindows) {
    // The pid set is non-empty, so an empty result here comes from the display, not from asking
    // for no processes.
    const std::unordered_set<std::uint32_t> pids{static_cast<std::uint32_t>(getpid())};
    {
        // Each case has its own scope, so its ScopedEnv ends before the next case sets DISPLAY
        // again: unset, then empty, then a display number with no server.
        ScopedEnv env("DISPLAY", std::nullopt);
        EXPECT_TRUE(platform::ListTopWindows(pids).empty());
    }
    {
        ScopedEnv env("DISPLAY", "");
        EXPECT_TRUE(platform::ListTopWindows(pids).empty());
    }
    {
        // A display nobody serves.
        ScopedEnv env("DISPLAY", ":4093");
        EXPECT_TRUE(platform::ListTopWindows(pids).empty());
    }
}

TEST(TopWindowsLinuxTest, FindsWindowsOfTheGivenProcesses) {
    Xvfb server;
    // Missing() means no server to run, so the test is skipped. Any other error is a real failure.
    if (server.Missing()) GTEST_SKIP() << server.Error();
    ASSERT_TRUE(server.Error().empty()) << server.Error();
    ScopedEnv env("DISPLAY", server.Display());
    XClient client(server.Display());
    ASSERT_NE(client.get(), nullptr);

    const long self = getpid();
    // The title is UTF-8 with multi-byte characters, so the comparison below shows it arrives byte
    // for byte.
    const std::string title = "Daft Punk – Ünïcødé ♫ 日本 | Mixxx";
    // There are five windows: one with both texts, one with only the second text, one unmapped,
    // one with another pid, and one with no pid at all. Only the first three carry this process's
    // pid.
    Window main = client.Create(self, title, "fallback", true);
    Window legacy = client.Create(self, "", "Caf\xe9 del Mar", true);
    Window hidden = client.Create(self, "Hidden", "", false);
    Window other = client.Create(self + 100000, "Someone else", "", true);
    Window noPid = client.Create(std::nullopt, "No pid", "", true);

    // Only this process's pid is asked for.
    auto list = platform::ListTopWindows({static_cast<std::uint32_t>(self)});
    const auto* found = findWindow(list, main);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->pid, static_cast<std::uint32_t>(self));
    EXPECT_TRUE(found->visible);
    EXPECT_EQ(found->title, title);

    const auto* latin1 = findWindow(list, legacy);
    ASSERT_NE(latin1, nullptr);
    // The expected title is the two-byte UTF-8 form of the single byte 0xe9 given in the second
    // text, so that text is converted to UTF-8 when it is the only title.
    EXPECT_EQ(latin1->title, "Caf\xc3\xa9 del Mar");

    const auto* unmapped = findWindow(list, hidden);
    // An unmapped window may be left out. If it is listed, it must be marked invisible.
    if (unmapped != nullptr) EXPECT_FALSE(unmapped->visible);
    EXPECT_EQ(findWindow(list, other), nullptr);
    EXPECT_EQ(findWindow(list, noPid), nullptr);

    // An empty pid set gives nothing, even with matching windows on the server.
    EXPECT_TRUE(platform::ListTopWindows({}).empty());
}

// With a window manager's list, only the listed windows count, and a listed
// window that no longer exists (a stale list) costs nothing but itself.
TEST(TopWindowsLinuxTest, WindowManagerListWithVanishedWindows) {
    Xvfb server;
    if (server.Missing()) GTEST_SKIP() << server.Error();
    ASSERT_TRUE(server.Error().empty()) << server.Error();
    ScopedEnv env("DISPLAY", server.Display());
    XClient client(server.Display());
    ASSERT_NE(client.get(), nullptr);

    const long self = getpid();
    Window gone = client.Create(self, "Gone | Mixxx", "", true);
    Window listed = client.Create(self, "Listed - Track | Mixxx", "", true);
    Window unlisted = client.Create(self, "Unlisted", "", true);
    // XSync makes the server process the destroy before the client list below names the destroyed
    // window.
    XDestroyWindow(client.get(), gone);
    XSync(client.get(), False);
    client.SetClientList({gone, listed});

    // Repeated calls return the same single window, so failing on the vanished entry leaves no
    // state that breaks later calls.
    for (int round = 0; round < 3; ++round) {
        auto list = platform::ListTopWindows({static_cast<std::uint32_t>(self)});
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].handle, static_cast<std::uintptr_t>(listed));
        EXPECT_EQ(list[0].title, "Listed - Track | Mixxx");
        EXPECT_TRUE(list[0].visible);
    }
    // This window has this pid and is mapped, but it is excluded because the client list does not
    // name it.
    EXPECT_EQ(findWindow(platform::ListTopWindows({static_cast<std::uint32_t>(self)}), unlisted), nullptr);
}

// The server going away between two looks: the next look finds nothing and
// the process lives on.
TEST(TopWindowsLinuxTest, ServerThatWentAwayGivesNoWindows) {
    // The server sits in an optional so reset() can end it mid-test while DISPLAY still names it.
    std::optional<Xvfb> server;
    server.emplace();
    if (server->Missing()) GTEST_SKIP() << server->Error();
    ASSERT_TRUE(server->Error().empty()) << server->Error();
    ScopedEnv env("DISPLAY", server->Display());
    {
        // The client has its own scope, so its connection is closed before the server is ended.
        XClient client(server->Display());
        ASSERT_NE(client.get(), nullptr);
        client.Create(getpid(), "Here | Mixxx", "", true);
        EXPECT_EQ(platform::ListTopWindows({static_cast<std::uint32_t>(getpid())}).size(), 1u);
    }
    // Ending the server leaves DISPLAY naming a dead display. The next call must return empty, and
    // the test process must still be running after it.
    server.reset();
    EXPECT_TRUE(platform::ListTopWindows({static_cast<std::uint32_t>(getpid())}).empty());
}

}  // namespace
