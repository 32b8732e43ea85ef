// Compact window mode on GTK 3 / X11. The shell's window is reached on the UI
// thread only (shell::PostToMainWindow); each call here waits for its answer.
// The manager never holds its lock across these calls, and the UI thread never
// waits for the manager, so the wait cannot close a circle.
//
// On X11 the button is the same GtkWindow: undecorated, kept above, left out
// of the taskbar and the pager, refusing the focus, with the size
// lock lifted so that GTK accepts 82 x 82. Under a pure Wayland session GTK can
// neither place a window nor tell that it was minimised, so the window system
// finds no window there and a minimised window simply stays minimised.

// Before Xlib, whose macros (Status, Bool) would rename the program's types.
#include "shell/desktop_module_linux.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "core/unicode.h"
#include "shell/main_window_linux.h"
#include "windowmode/window_system.h"

namespace windowmode {

namespace {

// The full window's look, as Styles.Style bits.
constexpr std::uintptr_t kDecorated = 1u << 0;
constexpr std::uintptr_t kSkipTaskbar = 1u << 1;
constexpr std::uintptr_t kSkipPager = 1u << 2;
constexpr std::uintptr_t kResizable = 1u << 3;
constexpr std::uintptr_t kFocusOnMap = 1u << 4;
constexpr std::uintptr_t kAcceptFocus = 1u << 5;

// Runs `read` on the UI thread with the main window, when `w` is still it,
// and waits for the answer; `fallback` when the window is gone.
template <class T, class F>
T onMainWindow(WindowHandle w, T fallback, F read) {
    struct Slot {
        std::mutex mu;
        std::condition_variable done;
        std::optional<T> answer;
    };
    auto slot = std::make_shared<Slot>();
    shell::PostToMainWindow([slot, w, fallback, read](GtkWindow* window) {
        T answer = fallback;
        if (window != nullptr && (w == 0 || reinterpret_cast<WindowHandle>(window) == w)) answer = read(window);
        std::lock_guard lock(slot->mu);
        slot->answer = std::move(answer);
        slot->done.notify_all();
    });
    std::unique_lock lock(slot->mu);
    slot->done.wait(lock, [&] { return slot->answer.has_value(); });
    return std::move(*slot->answer);
}

// The same for steps that answer nothing.
template <class F>
void withMainWindow(WindowHandle w, F act) {
    onMainWindow(w, false, [&act](GtkWindow* window) {
        act(window);
        return true;
    });
}

GdkWindowState windowState(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

GdkDevice* pointer() {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    return seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
}

// Lifts the size lock: no minimum beyond the button's own size.
void liftSizeLock(GtkWindow* window) {
    gtk_window_set_resizable(window, TRUE);
    GdkGeometry hints{};
    gtk_window_set_geometry_hints(window, nullptr, &hints, GdkWindowHints(0));
}

void applyCompactLook(GtkWindow* window) {
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_window_set_keep_above(window, TRUE);
}

bool hasCompactLook(GtkWindow* window) {
    return !gtk_window_get_decorated(window) && gtk_window_get_skip_taskbar_hint(window) &&
           gtk_window_get_skip_pager_hint(window) && gtk_window_get_resizable(window) &&
           (windowState(window) & GDK_WINDOW_STATE_ABOVE) != 0;
}

class GtkWindowSystem final : public WindowSystem {
public:
    WindowHandle FindMainWindow() override {
        return onMainWindow(0, WindowHandle{0}, [](GtkWindow* window) -> WindowHandle {
            if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)))) return 0;
            if (!gtk_widget_get_visible(GTK_WIDGET(window))) return 0;
            const char* title = gtk_window_get_title(window);
            if (title == nullptr || !core::unicode::EqualFold(title, "Zevrun")) return 0;
            return reinterpret_cast<WindowHandle>(window);
        });
    }

    // The frameless window draws its own title bar, in the page.
    void MakeTitleBarOpaque(WindowHandle) override {}

    bool IsMinimised(WindowHandle w) override {
        return onMainWindow(w, false, [](GtkWindow* window) {
            return (windowState(window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
        });
    }

    std::optional<Rect> WindowRect(WindowHandle w) override {
        return onMainWindow(w, std::optional<Rect>(), [](GtkWindow* window) -> std::optional<Rect> {
            if (!gtk_widget_get_realized(GTK_WIDGET(window))) return std::nullopt;
            int x = 0, y = 0, width = 0, height = 0;
            gtk_window_get_position(window, &x, &y);
            gtk_window_get_size(window, &width, &height);
            return Rect{x, y, x + width, y + height};
        });
    }

    Styles ReadStyles(WindowHandle w) override {
        return onMainWindow(w, Styles{}, [](GtkWindow* window) {
            std::uintptr_t style = 0;
            if (gtk_window_get_decorated(window)) style |= kDecorated;
            if (gtk_window_get_skip_taskbar_hint(window)) style |= kSkipTaskbar;
            if (gtk_window_get_skip_pager_hint(window)) style |= kSkipPager;
            if (gtk_window_get_resizable(window)) style |= kResizable;
            if (gtk_window_get_focus_on_map(window)) style |= kFocusOnMap;
            if (gtk_window_get_accept_focus(window)) style |= kAcceptFocus;
            return Styles{style, 0};
        });
    }

    void ShowCompact(WindowHandle w, const Styles&, Point at) override {
        withMainWindow(w, [at](GtkWindow* window) {
            // Mapped again without taking the focus from the DJ software, and
            // never taking it: window managers activate a window that comes
            // back from the minimised state unless it refuses the focus.
            // Clicks still reach the page.
            gtk_window_set_focus_on_map(window, FALSE);
            gtk_window_set_accept_focus(window, FALSE);
            applyCompactLook(window);
            liftSizeLock(window);
            gtk_window_deiconify(window);
            gtk_window_resize(window, kCompactSize, kCompactSize);
            gtk_window_move(window, at.X, at.Y);
        });
    }

    void EnsureCompactStyles(WindowHandle w, const Styles&) override {
        withMainWindow(w, [](GtkWindow* window) {
            if (hasCompactLook(window)) return;
            applyCompactLook(window);
            liftSizeLock(window);
        });
    }

    void MoveCompact(WindowHandle w, Point at) override {
        withMainWindow(w, [at](GtkWindow* window) { gtk_window_move(window, at.X, at.Y); });
    }

    void ShowNormal(WindowHandle w, const Styles& saved, Rect normal) override {
        withMainWindow(w, [saved, normal](GtkWindow* window) {
            gtk_window_set_decorated(window, (saved.Style & kDecorated) != 0);
            gtk_window_set_skip_taskbar_hint(window, (saved.Style & kSkipTaskbar) != 0);
            gtk_window_set_skip_pager_hint(window, (saved.Style & kSkipPager) != 0);
            gtk_window_set_focus_on_map(window, (saved.Style & kFocusOnMap) != 0);
            gtk_window_set_accept_focus(window, (saved.Style & kAcceptFocus) != 0);
            gtk_window_set_keep_above(window, TRUE);
            if (normal.NonEmpty()) {
                gtk_window_resize(window, normal.Right - normal.Left, normal.Bottom - normal.Top);
                gtk_window_move(window, normal.Left, normal.Top);
            }
            // After the resize: a window that is not resizable keeps the size
            // it has when the flag is set.
            gtk_window_set_resizable(window, (saved.Style & kResizable) != 0);
        });
    }

    std::optional<Point> CursorPosition() override {
        return onMainWindow(0, std::optional<Point>(), [](GtkWindow*) -> std::optional<Point> {
            GdkDevice* device = pointer();
            if (device == nullptr) return std::nullopt;
            int x = 0, y = 0;
            gdk_device_get_position(device, nullptr, &x, &y);
            return Point{x, y};
        });
    }

    bool LeftButtonDown() override {
        return onMainWindow(0, false, [](GtkWindow* window) {
            GdkDevice* device = pointer();
            if (device == nullptr) return false;
            GdkModifierType mask = GdkModifierType(0);
            GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(GTK_WIDGET(window)));
            gdk_window_get_device_position(root, device, nullptr, nullptr, &mask);
            return (mask & GDK_BUTTON1_MASK) != 0;
        });
    }
};

}  // namespace

std::shared_ptr<WindowSystem> NewGtkWindowSystem() { return std::make_shared<GtkWindowSystem>(); }

}  // namespace windowmode
