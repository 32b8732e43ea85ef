// Window-title watches with a window this test creates and retitles.

#include "platform/title_changes.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A top-level window of this process on a thread of its own that pumps its
// messages, as an application's UI thread does; retitled through that thread.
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
    void SetTitle(const wchar_t* title) { SetWindowTextW(hwnd_, title); }

private:
    std::thread thread_;
    std::atomic<bool> ready_{false};
    std::atomic<HWND> hwnd_{nullptr};
};

bool waitFor(const std::atomic<int>& count, int n) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (count.load() < n && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    return count.load() >= n;
}

TEST(TitleChangesWindows, TitleChangesAreHeardUntilTheWatchEnds) {
    RetitledWindow window;
    if (window.get() == nullptr) GTEST_SKIP() << "CreateWindowExW failed (no display?)";
    auto heard = std::make_shared<std::atomic<int>>(0);
    auto watch = platform::WatchWindowTitle(reinterpret_cast<std::uintptr_t>(window.get()), GetCurrentProcessId(),
                                            [heard] { ++*heard; });
    ASSERT_TRUE(watch) << watch.error().Text();

    window.SetTitle(L"Artist - Title | Mixxx");
    ASSERT_TRUE(waitFor(*heard, 1)) << "EVENT_OBJECT_NAMECHANGE for the window was not heard";

    watch->reset();
    const int atEnd = heard->load();
    window.SetTitle(L"Artist - Other | Mixxx");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(heard->load(), atEnd);
}

TEST(TitleChangesWindows, AWindowThatIsGoneCannotBeWatched) {
    auto watch = platform::WatchWindowTitle(0, GetCurrentProcessId(), [] {});
    ASSERT_FALSE(watch);
    EXPECT_EQ(watch.error().Text(), "the window is gone");
}

}  // namespace
