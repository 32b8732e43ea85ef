/*
 * Checks ListTopWindows on Windows with real top-level windows of this process. TestWindow
 * registers a class, creates an overlapped window that stays hidden until shown, and destroys it
 * when the object goes. Lookups compare the HWND, as an integer, with each entry's handle. The
 * cases cover UTF-16 titles arriving as UTF-8, visibility before and after ShowWindow, pid
 * filtering, and an empty title.
 */
#include "platform/top_windows.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

// A top-level window of this process, destroyed with the object.
class TestWindow {
public:
    explicit TestWindow(const wchar_t* title) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kClass;
        RegisterClassW(&wc);  // already registered by an earlier test: fine
        hwnd_ = CreateWindowExW(0, kClass, title, WS_OVERLAPPEDWINDOW, 10, 10, 300, 200, nullptr, nullptr,
                                wc.hInstance, nullptr);
        // GetLastError is read at once, before later calls can overwrite it, so a skip can report
        // why creation failed.
        if (hwnd_ == nullptr) error_ = GetLastError();
    }
    ~TestWindow() {
        if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    }
    HWND get() const { return hwnd_; }
    DWORD error() const { return error_; }

private:
    static constexpr const wchar_t* kClass = L"ZevrunTopWindowsTest";
    HWND hwnd_ = nullptr;
    DWORD error_ = 0;
};

// Returns a pointer into `windows`, so the vector must stay alive while the pointer is used.
// Returns nullptr when the window is absent.
const platform::TopWindow* find(const std::vector<platform::TopWindow>& windows, HWND hwnd) {
    for (const auto& w : windows) {
        if (w.handle == reinterpret_cast<std::uintptr_t>(hwnd)) return &w;
    }
    return nullptr;
}

TEST(TopWindowsWindows, FindsAWindowOfThisProcessWithTitleAndVisibility) {
    // The title ends in two non-ASCII characters, one two bytes and one three bytes in UTF-8, so
    // the title check below covers the UTF-16 to UTF-8 conversion.
    TestWindow window(L"Zevrun window seam \u00fc\u266b");
    if (window.get() == nullptr) GTEST_SKIP() << "CreateWindowExW failed (no display?), last error " << window.error();
    const auto self = static_cast<std::uint32_t>(GetCurrentProcessId());

    // The lists are kept: find points into them.
    const auto whileHidden = platform::ListTopWindows({self});
    auto hidden = find(whileHidden, window.get());
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->pid, self);
    // The window was created without WS_VISIBLE, so it is listed but not visible until ShowWindow.
    EXPECT_FALSE(hidden->visible);
    EXPECT_EQ(hidden->title, "Zevrun window seam \xc3\xbc\xe2\x99\xab");

    // SW_SHOWNOACTIVATE shows the window without taking focus from whatever has it.
    ShowWindow(window.get(), SW_SHOWNOACTIVATE);
    const auto whileShown = platform::ListTopWindows({self});
    auto shown = find(whileShown, window.get());
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->visible);

    // Windows of processes not asked for are left out.
    EXPECT_EQ(find(platform::ListTopWindows({self + 1}), window.get()), nullptr);
    // An empty pid set lists nothing, even though this process has a window.
    EXPECT_TRUE(platform::ListTopWindows({}).empty());
}

TEST(TopWindowsWindows, UntitledWindowHasAnEmptyTitle) {
    TestWindow window(L"");
    if (window.get() == nullptr) GTEST_SKIP() << "CreateWindowExW failed (no display?), last error " << window.error();
    const auto listed = platform::ListTopWindows({static_cast<std::uint32_t>(GetCurrentProcessId())});
    auto found = find(listed, window.get());
    ASSERT_NE(found, nullptr);
    // A window with no title is still listed, with an empty string as its title.
    EXPECT_EQ(found->title, "");
}

}  // namespace
