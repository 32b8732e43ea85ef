// The executable's side of the desktop module when the module is not there:
// the test program lives in tests/, away from the module beside the
// executable, so it sees what a broken installation would.

#include <gtest/gtest.h>

#include "shell/desktop_module_linux.h"
#include "shell/shell.h"
#include "windowmode/window_system.h"

namespace {

TEST(DesktopLoader, MissingModuleIsAClearErrorAndNoWindowIsFound) {
    // Before the window would open, the window system finds no window.
    auto windows = windowmode::NewWindowSystem();
    EXPECT_EQ(windows->FindMainWindow(), 0u);
    EXPECT_FALSE(windows->CursorPosition().has_value());
    EXPECT_FALSE(windows->LeftButtonDown());

    auto ran = shell::Run(shell::Program{});
    ASSERT_FALSE(ran.has_value());
    const std::string& text = ran.error().Text();
    EXPECT_EQ(text.rfind("desktop module not found (looked for ", 0), 0u) << text;
    EXPECT_NE(text.find("/zevrun-desktop.so, "), std::string::npos) << text;
    EXPECT_NE(text.find("/lib/zevrun/zevrun-desktop.so)"), std::string::npos) << text;
    EXPECT_EQ(shell::LoadedDesktopModule(), nullptr);
    EXPECT_EQ(windows->FindMainWindow(), 0u);
}

}  // namespace
