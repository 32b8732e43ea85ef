// The entry of zevrun-desktop.so (see desktop_module_linux.h).

#include "shell/desktop_module_linux.h"

// The static table is built once, on the first call, and every call returns its same address,
// which the loader checks and then caches.
extern "C" [[gnu::visibility("default")]] const shell::DesktopModule* zevrun_desktop_module() {
    static const shell::DesktopModule module{ZEVRUN_DESKTOP_MODULE_BUILD, shell::RunDesktopWindow,
                                             windowmode::NewGtkWindowSystem};
    return &module;
}
