#pragma once

// The running desktop shell's GTK window, for the one part that restyles it
// (compact window mode). GTK is touched on the UI thread only: tasks go
// through the shell's one path onto it.

#include <functional>

typedef struct _GtkWindow GtkWindow;

namespace shell {

// Runs `task` on the UI thread with the shell's window, or with null when no
// window is open (then at once, on the calling thread). Returns at once when
// called from another thread.
void PostToMainWindow(std::function<void(GtkWindow* window)> task);

}  // namespace shell
