// The executable's side of the GTK window system: the real one lives in the
// desktop module (shell/desktop_module_linux.h), which is loaded only when the
// window opens. Until then there is no window to find, as on a desktop where
// none is open yet; once it is loaded every call goes to the module.

#include <memory>
#include <mutex>

#include "shell/desktop_module_linux.h"
#include "windowmode/window_system.h"

namespace windowmode {

namespace {

class DesktopWindowSystem final : public WindowSystem {
public:
    WindowHandle FindMainWindow() override {
        auto real = Real();
        return real ? real->FindMainWindow() : 0;
    }
    void MakeTitleBarOpaque(WindowHandle w) override {
        if (auto real = Real()) real->MakeTitleBarOpaque(w);
    }
    bool IsMinimised(WindowHandle w) override {
        auto real = Real();
        return real && real->IsMinimised(w);
    }
    std::optional<Rect> WindowRect(WindowHandle w) override {
        auto real = Real();
        return real ? real->WindowRect(w) : std::nullopt;
    }
    Styles ReadStyles(WindowHandle w) override {
        auto real = Real();
        return real ? real->ReadStyles(w) : Styles{};
    }
    void ShowCompact(WindowHandle w, const Styles& saved, Point at) override {
        if (auto real = Real()) real->ShowCompact(w, saved, at);
    }
    void EnsureCompactStyles(WindowHandle w, const Styles& saved) override {
        if (auto real = Real()) real->EnsureCompactStyles(w, saved);
    }
    void MoveCompact(WindowHandle w, Point at) override {
        if (auto real = Real()) real->MoveCompact(w, at);
    }
    void ShowNormal(WindowHandle w, const Styles& saved, Rect normal) override {
        if (auto real = Real()) real->ShowNormal(w, saved, normal);
    }
    std::optional<Point> CursorPosition() override {
        auto real = Real();
        return real ? real->CursorPosition() : std::nullopt;
    }
    bool LeftButtonDown() override {
        auto real = Real();
        return real && real->LeftButtonDown();
    }

private:
    std::shared_ptr<WindowSystem> Real() {
        std::lock_guard lock(mu_);
        if (!real_) {
            if (const shell::DesktopModule* module = shell::LoadedDesktopModule()) real_ = module->NewWindowSystem();
        }
        return real_;
    }

    std::mutex mu_;
    std::shared_ptr<WindowSystem> real_;  // guarded by mu_
};

}  // namespace

std::shared_ptr<WindowSystem> NewWindowSystem() { return std::make_shared<DesktopWindowSystem>(); }

}  // namespace windowmode
