// Window-title watches with a window this test creates and retitles.

#include "platform/title_changes.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A top-level window of this process on a thread of its own that pumps its
// messages, as an application's UI thread does.
class RetitledWindow {
public:
    RetitledWindow() {
        thread_ = std::thread([this] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = DefWindowProcW;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"ZevrunTitleChangesTest";
            RegisterClassW(&wc);  // already registered by an earlier test: fine
            HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"Mixxx", WS_OVERLAPPEDWINDOW, 10, 10, 300, 200, nullptr,
                                        nullptr, wc.hInstance, nullptr);
            if (hwnd != nullptr) ShowWindow(hwnd, SW_SHOWNOACTIVATE);
            hwnd_ = hwnd;
            ready_ = true;
            MSG msg;
            while (hwnd != nullptr && GetMessageW(&msg, nullptr, 0, 0) > 0) {
                if (msg.message == WM_APP) {
                    DestroyWindow(hwnd);
                    PostQuitMessage(0);
                    continue;
                }
                if (msg.message == kRaise) {
                    const auto packed = static_cast<std::uint64_t>(msg.lParam);
                    NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, reinterpret_cast<HWND>(msg.wParam),
                                   static_cast<LONG>(packed >> 32), static_cast<LONG>(packed & 0xffffffffu));
                    continue;
                }
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        });
        while (!ready_) std::this_thread::sleep_for(1ms);
    }
    ~RetitledWindow() {
        if (hwnd_ != nullptr) PostMessageW(hwnd_, WM_APP, 0, 0);
        thread_.join();
    }
    HWND get() const { return hwnd_; }
    // Has the window's thread raise a name change of (about, idObject,
    // idChild), as an application's UI thread does; raised in call order.
    void RaiseNameChange(HWND about, LONG idObject, LONG idChild) {
        const std::uint64_t packed =
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(idObject)) << 32) | static_cast<std::uint32_t>(idChild);
        PostMessageW(hwnd_, kRaise, reinterpret_cast<WPARAM>(about), static_cast<LPARAM>(packed));
    }
    void SetTitle(const wchar_t* title) { SetWindowTextW(hwnd_, title); }

private:
    static constexpr UINT kRaise = WM_APP + 1;
    std::thread thread_;
    std::atomic<bool> ready_{false};
    std::atomic<HWND> hwnd_{nullptr};
};

bool waitFor(const std::atomic<int>& count, int n) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (count.load() < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    return count.load() >= n;
}

// Wine's ntdll says who it is; Windows' has no such export.
bool underWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The event as Windows raises it when a window's title is set (and as any
// window may raise it itself): only the window's own name counts.
TEST(TitleChangesWindows, NameChangesOfTheWindowAreHeardUntilTheWatchEnds) {
    RetitledWindow window;
    RetitledWindow other;
    if (window.get() == nullptr || other.get() == nullptr) GTEST_SKIP() << "CreateWindowExW failed (no display?)";
    auto heard = std::make_shared<std::atomic<int>>(0);
    auto watch = platform::WatchWindowTitle(reinterpret_cast<std::uintptr_t>(window.get()), GetCurrentProcessId(),
                                            [heard] { ++*heard; });
    ASSERT_TRUE(watch) << watch.error().Text();

    // Names of other things first: another window, the window's client
    // area, a child element. The hook's thread gets them in order, so by the
    // time the window's own change is heard these have been passed over.
    window.RaiseNameChange(other.get(), OBJID_WINDOW, CHILDID_SELF);
    window.RaiseNameChange(window.get(), OBJID_CLIENT, CHILDID_SELF);
    window.RaiseNameChange(window.get(), OBJID_WINDOW, 1);
    window.RaiseNameChange(window.get(), OBJID_WINDOW, CHILDID_SELF);
    ASSERT_TRUE(waitFor(*heard, 1)) << "EVENT_OBJECT_NAMECHANGE for the window was not heard";
    EXPECT_EQ(heard->load(), 1) << "another object's name change counted";

    watch->reset();
    window.RaiseNameChange(window.get(), OBJID_WINDOW, CHILDID_SELF);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(heard->load(), 1);
}

TEST(TitleChangesWindows, SettingTheTitleIsHeard) {
    if (underWine()) {
        GTEST_SKIP() << "Wine 8 raises no EVENT_OBJECT_NAMECHANGE when a title is set (only EVENT_OBJECT_CREATE "
                        "reaches an out-of-context hook there); the hook itself is checked with NotifyWinEvent above";
    }
    RetitledWindow window;
    if (window.get() == nullptr) GTEST_SKIP() << "CreateWindowExW failed (no display?)";
    auto heard = std::make_shared<std::atomic<int>>(0);
    auto watch = platform::WatchWindowTitle(reinterpret_cast<std::uintptr_t>(window.get()), GetCurrentProcessId(),
                                            [heard] { ++*heard; });
    ASSERT_TRUE(watch) << watch.error().Text();
    window.SetTitle(L"Artist - Title | Mixxx");
    EXPECT_TRUE(waitFor(*heard, 1)) << "setting the title was not heard";
}

TEST(TitleChangesWindows, AWindowThatIsGoneCannotBeWatched) {
    auto watch = platform::WatchWindowTitle(0, GetCurrentProcessId(), [] {});
    ASSERT_FALSE(watch);
    EXPECT_EQ(watch.error().Text(), "the window is gone");
}

}  // namespace
