#pragma once

// The Linux desktop window lives in a module of its own, zevrun-desktop.so,
// which the executable loads only when it opens the window: GTK, WebKitGTK and
// their many libraries then cost nothing to the commands that open none (the
// command line, browser mode). The module holds shell_linux.cpp and
// windowmode_linux.cpp; the executable keeps the seams (shell::Run,
// windowmode::NewWindowSystem) and reaches the module through this table.

#include <memory>

#include "core/error.h"
#include "shell/shell.h"
#include "windowmode/window_system.h"

namespace shell {

// What the module offers. `Build` names the build it came from (version and
// build date, ZEVRUN_DESKTOP_MODULE_BUILD in both): a module left behind by
// another version is refused rather than called.
struct DesktopModule {
    const char* Build = nullptr;
    core::Status (*Run)(Program program) = nullptr;
    std::shared_ptr<windowmode::WindowSystem> (*NewWindowSystem)() = nullptr;
};

// The module's file name, looked for beside the executable and then in
// ../lib/zevrun/ from it (where the package installs it).
inline constexpr const char* kDesktopModuleName = "zevrun-desktop.so";

// In the executable: loads the module once and answers the same table at
// every later call, or says why it cannot be loaded.
core::Result<const DesktopModule*> LoadDesktopModule();
// The module when something has loaded it; null before.
const DesktopModule* LoadedDesktopModule();

// In the module: the GTK window (shell_linux.cpp) and its window system
// (windowmode_linux.cpp).
core::Status RunDesktopWindow(Program program);

}  // namespace shell

namespace windowmode {
std::shared_ptr<WindowSystem> NewGtkWindowSystem();
}  // namespace windowmode

// The module's one exported symbol.
extern "C" const shell::DesktopModule* zevrun_desktop_module();
