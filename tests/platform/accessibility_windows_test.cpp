#include "platform/accessibility.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Wine has no UI Automation class: there the opening fails at its second
// step, which is what the deck reader turns into its "open" error.
TEST(AccessibilityWindows, WithoutUIAutomationOpeningFailsAtTheOpenStep) {
    auto root = platform::OpenAccessibleWindow(reinterpret_cast<std::uintptr_t>(GetDesktopWindow()));
    if (root) GTEST_SKIP() << "UI Automation is available here; this case needs a system without it";
    EXPECT_EQ(root.error().step, platform::AccessibilityError::Step::open);
    EXPECT_FALSE(root.error().cause.Text().empty());
}

// Where UI Automation exists, a window's child control is found by name with
// its rectangle: this checks the hand-declared slots.
TEST(AccessibilityWindows, ReadsTheNamedControlsOfAWindow) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    HWND window = CreateWindowExW(0, L"STATIC", L"Zevrun accessibility probe", WS_POPUP | WS_VISIBLE, 50, 50, 400, 200,
                                  nullptr, nullptr, instance, nullptr);
    if (window == nullptr) GTEST_SKIP() << "CreateWindowExW failed (no display?), last error " << GetLastError();
    HWND label = CreateWindowExW(0, L"STATIC", L"Deck label \u00e9", WS_CHILD | WS_VISIBLE, 10, 20, 150, 30, window,
                                 nullptr, instance, nullptr);
    auto root = platform::OpenAccessibleWindow(reinterpret_cast<std::uintptr_t>(window));
    if (!root) {
        DestroyWindow(window);
        GTEST_SKIP() << "UI Automation unavailable: " << root.error().cause.Text();
    }
    bool found = false;
    for (auto child = (*root)->FirstChild(); child != nullptr; child = child->NextSibling()) {
        auto name = child->Name();
        if (!name || *name != "Deck label \xc3\xa9") continue;
        found = true;
        auto rect = child->BoundingRect();
        ASSERT_TRUE(rect.has_value());
        EXPECT_EQ(rect->right - rect->left, 150);
        EXPECT_EQ(rect->bottom - rect->top, 30);
    }
    root->reset();
    DestroyWindow(label);
    DestroyWindow(window);
    EXPECT_TRUE(found);
}

}  // namespace
