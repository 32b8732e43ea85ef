// The Win32 compact window mode against a real window of this process, titled
// "Zevrun" as the app's is. Under Wine it needs an X display with a window
// manager (Xvfb + openbox), so that minimising is real.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "windowmode/fake_window_system.h"
#include "windowmode/manager.h"
#include "windowmode/window_system.h"

namespace {

using namespace std::chrono_literals;
using windowmode::testing::Told;

constexpr wchar_t kClass[] = L"ZevrunCompactTestWindow";
// These are the framed-window bits of WS_OVERLAPPEDWINDOW that the button must have lost.
constexpr LONG_PTR kFrameBits = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

void registerClass() {
    // Registering the same class name a second time fails, so all tests share one registration;
    // DefWindowProcW gives the windows default handling only.
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kClass;
        // By Win32 convention, a system colour index plus one is accepted as a background brush.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        RegisterClassExW(&wc);
    });
}

// A top-level window of this process, destroyed with the object.
class TestWindow {
public:
    TestWindow(const wchar_t* title, bool visible, RECT at = {300, 200, 719, 738}) {
        registerClass();
        // CreateWindowExW takes a width and height, so the default gives 419 x 538 at 300, 200,
        // the same rectangle the fake starts with.
        hwnd_ = CreateWindowExW(0, kClass, title, WS_OVERLAPPEDWINDOW, at.left, at.top, at.right - at.left,
                                at.bottom - at.top, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        // A hidden window is left unshown so the search test can check that it is skipped.
        if (hwnd_ != nullptr && visible) ShowWindow(hwnd_, SW_SHOWNORMAL);
    }
    ~TestWindow() {
        if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    }
    // Not copyable, so DestroyWindow runs once for each window.
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    HWND get() const { return hwnd_; }

private:
    HWND hwnd_ = nullptr;
};

// The window belongs to the test's thread: the manager's restyling sends it
// messages, so the test pumps them while it waits.
template <class F>
bool pumpUntil(F done, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        MSG msg;
        // Messages are drained before each check, so a condition that waits on the window handling
        // its messages can become true.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // `done` is checked before the deadline, so a condition met at the last moment still
        // counts.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(10ms);
    }
}
void pumpFor(std::chrono::milliseconds d) {
    // A condition that never holds keeps pumping for the whole time.
    pumpUntil([] { return false; }, d);
}

RECT rectOf(HWND hwnd) {
    // Zeroed, so a failed GetWindowRect reads as an empty rectangle at the origin.
    RECT r{};
    GetWindowRect(hwnd, &r);
    return r;
}
bool rectIs(HWND hwnd, RECT want) {
    RECT r = rectOf(hwnd);
    return r.left == want.left && r.top == want.top && r.right == want.right && r.bottom == want.bottom;
}
std::string describe(RECT r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " - " + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}
LONG_PTR style(HWND hwnd) { return GetWindowLongPtrW(hwnd, GWL_STYLE); }
LONG_PTR exStyle(HWND hwnd) { return GetWindowLongPtrW(hwnd, GWL_EXSTYLE); }

// The button's look on a real window: a popup without frame bits, always on top, and a tool window
// rather than an app window.
void expectButton(HWND hwnd, RECT at) {
    EXPECT_TRUE(rectIs(hwnd, at)) << "the button stands at " << describe(rectOf(hwnd)) << ", not " << describe(at);
    EXPECT_FALSE(IsIconic(hwnd));
    EXPECT_NE(style(hwnd) & WS_POPUP, 0) << std::hex << style(hwnd);
    EXPECT_EQ(style(hwnd) & kFrameBits, 0) << std::hex << style(hwnd);
    EXPECT_NE(exStyle(hwnd) & WS_EX_TOPMOST, 0) << std::hex << exStyle(hwnd);
    EXPECT_NE(exStyle(hwnd) & WS_EX_TOOLWINDOW, 0) << std::hex << exStyle(hwnd);
    EXPECT_EQ(exStyle(hwnd) & WS_EX_APPWINDOW, 0) << std::hex << exStyle(hwnd);
}

// Pressing the left button through SendInput is what a drag needs; Wine may
// not pass it to GetAsyncKeyState.
bool pressLeftButton(bool down) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    if (SendInput(1, &input, sizeof(input)) != 1) return false;
    // The high bit of GetAsyncKeyState is set while the key is down. The wait of up to 2 s lets
    // the injected input arrive, and false means it was not seen.
    return pumpUntil([&] { return ((GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0) == down; }, 2s);
}

TEST(WindowModeWindowsTest, MinimisedWindowBecomesTheButtonAndComesBack) {
    TestWindow window(L"Zevrun", true);
    const HWND hwnd = window.get();
    ASSERT_NE(hwnd, nullptr);
    // The window gets time to settle before the styles it has as a normal window are read.
    pumpFor(300ms);
    const LONG_PTR normalStyle = style(hwnd);
    const LONG_PTR normalExStyle = exStyle(hwnd);
    ASSERT_TRUE(rectIs(hwnd, {300, 200, 719, 738})) << describe(rectOf(hwnd));

    Told told;
    auto manager = windowmode::NewManager();
    manager->Start(told.Callback());
    std::cout << "[ NOTE     ] Wine keeps no title-bar colours: the DwmSetWindowAttribute calls are made but "
                 "their effect is not checked here\n";
    pumpFor(400ms);  // a few ticks see the normal window

    ShowWindow(hwnd, SW_MINIMIZE);
    // 719 - 82 = 637 on the left and 200 + 82 = 282 at the bottom, as with the fake.
    ASSERT_TRUE(pumpUntil([&] { return rectIs(hwnd, {637, 200, 719, 282}); }))
        << "no button; the window stands at " << describe(rectOf(hwnd));
    expectButton(hwnd, {637, 200, 719, 282});
    EXPECT_EQ(told.Values(), std::vector<bool>{true});
    // The width is 719 - 300 = 419 and the height is 738 - 200 = 538.
    EXPECT_EQ(manager->SavedBoundsIfCompact(), (windowmode::Bounds{300, 200, 419, 538}));

    // Something gives the button its caption back: the next ticks take it off.
    SetWindowLongPtrW(hwnd, GWL_STYLE, style(hwnd) | WS_CAPTION);
    EXPECT_TRUE(pumpUntil([&] { return (style(hwnd) & WS_CAPTION) == 0; })) << std::hex << style(hwnd);

    // Drag the button by 100, 50: the mouse's left button held, the cursor moved.
    RECT moved{737, 250, 819, 332};
    // 678, 241 is 41 in from the button's corner at 637, 200, so it lies inside the 82 x 82
    // button.
    SetCursorPos(678, 241);
    if (pressLeftButton(true)) {
        manager->StartCompactDrag();
        pumpFor(100ms);
        // 100 right and 50 down moves the button's corner from 637, 200 to 737, 250.
        SetCursorPos(778, 291);
        EXPECT_TRUE(pumpUntil([&] { return rectIs(hwnd, moved); })) << describe(rectOf(hwnd));
        pressLeftButton(false);
        pumpFor(300ms);
        // The cursor moves away after the release; if the button stays put, the drag loop has
        // ended.
        SetCursorPos(100, 100);
        pumpFor(500ms);
        EXPECT_TRUE(rectIs(hwnd, moved)) << "the drag outlived the button's release: " << describe(rectOf(hwnd));
    } else {
        std::cout << "[ NOTE     ] Wine did not report the injected left button through GetAsyncKeyState: "
                     "the button is moved by SetWindowPos instead of a drag\n";
        // An 82 x 82 window moved by something else is taken as the button's new place, so the
        // later check of where the second button appears holds on this path too.
        SetWindowPos(hwnd, nullptr, moved.left, moved.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        pumpFor(400ms);
    }

    manager->Restore();
    pumpFor(500ms);
    EXPECT_TRUE(rectIs(hwnd, {300, 200, 719, 738})) << describe(rectOf(hwnd));
    // The minimise bit is left out of the comparison; every other style bit must match the window
    // before its first minimise.
    EXPECT_EQ(style(hwnd) & ~WS_MINIMIZE, normalStyle) << std::hex << style(hwnd);
    // Topmost is left out here and checked on its own, because the restored window keeps it.
    EXPECT_EQ(exStyle(hwnd) & ~WS_EX_TOPMOST, normalExStyle & ~WS_EX_TOPMOST) << std::hex << exStyle(hwnd);
    EXPECT_NE(exStyle(hwnd) & WS_EX_TOPMOST, 0) << "restored, still always on top";
    EXPECT_EQ(told.Values(), (std::vector<bool>{true, false}));
    EXPECT_EQ(manager->SavedBoundsIfCompact(), std::nullopt);

    // The second minimise of the run puts the button where it was left.
    pumpFor(400ms);
    ShowWindow(hwnd, SW_MINIMIZE);
    // Either path left the button at `moved`, and that place is used again.
    EXPECT_TRUE(pumpUntil([&] { return rectIs(hwnd, moved); })) << describe(rectOf(hwnd));
    expectButton(hwnd, moved);
    EXPECT_EQ(manager->SavedBoundsIfCompact(), (windowmode::Bounds{300, 200, 419, 538}));

    // After Stop nothing watches: a minimised window stays minimised.
    manager->Restore();
    pumpFor(300ms);
    manager->Stop();
    pumpFor(300ms);
    ShowWindow(hwnd, SW_MINIMIZE);
    // This waits much longer than the earlier waits for a button before checking that the window
    // is still minimised.
    pumpFor(1500ms);
    EXPECT_TRUE(IsIconic(hwnd)) << "the monitor still ran after Stop";
    // One switch to compact and one back for each of the two minimises.
    EXPECT_EQ(told.Values(), (std::vector<bool>{true, false, true, false}));
}

TEST(WindowModeWindowsTest, MainWindowIsThisProcesssVisibleZevrunInAnyLetterCase) {
    auto windows = windowmode::NewWindowSystem();
    struct Case {
        const char* name;
        const wchar_t* title;
        bool visible;
        bool found;
    };
    const Case cases[] = {
        {"exact title", L"Zevrun", true, true},
        {"other letter case", L"zEVRUN", true, true},
        {"hidden", L"Zevrun", false, false},
        {"longer title", L"Zevrun 2", true, false},
        {"empty title", L"", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each window is destroyed at the end of its case, so only one test window exists when the
        // search runs.
        TestWindow window(c.title, c.visible, {50, 50, 250, 250});
        ASSERT_NE(window.get(), nullptr);
        // The new window gets a moment before the search.
        pumpFor(50ms);
        const windowmode::WindowHandle found = windows->FindMainWindow();
        if (c.found) {
            EXPECT_EQ(found, reinterpret_cast<windowmode::WindowHandle>(window.get()));
        } else {
            // Zero is the handle FindMainWindow returns when no window matches.
            EXPECT_EQ(found, 0u);
        }
    }
}

}  // namespace
