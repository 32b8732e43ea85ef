// Compact window mode on Win32: the main window is found by its title among
// this process's top-level windows and restyled in place with user32 calls.
// The results of the restyling calls are not examined: a step that fails
// leaves the window as it was, and the next tick tries the styles again.

#include <windows.h>

#include <mutex>

#include "core/unicode.h"
#include "platform/top_windows.h"
#include "platform/wide_windows.h"
#include "windowmode/window_system.h"

namespace windowmode {

namespace {

// Frame bits the button goes without: caption, system menu, sizing frame,
// minimise and maximise boxes.
constexpr LONG_PTR kFrameBits = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
// Not in every SDK's headers.
constexpr LONG_PTR kNoRedirectionBitmap = 0x00200000L;

// The title bar's look, by attribute number.
constexpr DWORD kSystemBackdropType = 38;  // DWMWA_SYSTEMBACKDROP_TYPE
constexpr DWORD kCaptionColour = 35;       // DWMWA_CAPTION_COLOR
constexpr DWORD kTextColour = 36;          // DWMWA_TEXT_COLOR
constexpr DWORD kNoBackdrop = 1;           // DWMSBT_NONE
constexpr DWORD kCaptionRGB = RGB(25, 25, 31);
constexpr DWORD kTextRGB = RGB(255, 255, 255);

using DwmSetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);

// dwmapi is loaded from System32 on first use and kept for the process's
// life; without it the title bar keeps the system's colours.
DwmSetWindowAttributeFn dwmSetWindowAttribute() {
    static std::once_flag once;
    static DwmSetWindowAttributeFn fn = nullptr;
    std::call_once(once, [] {
        auto module = platform::win::LoadSystemLibrary(L"dwmapi.dll");
        if (module) platform::win::BindFunction(*module, "DwmSetWindowAttribute", fn);
    });
    return fn;
}

HWND asHwnd(WindowHandle w) { return reinterpret_cast<HWND>(w); }

LONG_PTR compactStyle(const Styles& saved) {
    return (static_cast<LONG_PTR>(saved.Style) & ~kFrameBits) | static_cast<LONG_PTR>(WS_POPUP);
}
LONG_PTR compactExStyle(const Styles& saved) {
    return (static_cast<LONG_PTR>(saved.ExStyle) & ~static_cast<LONG_PTR>(WS_EX_APPWINDOW)) | WS_EX_TOOLWINDOW |
           kNoRedirectionBitmap;
}

void setCompactStyles(HWND hwnd, const Styles& saved) {
    SetWindowLongPtrW(hwnd, GWL_STYLE, compactStyle(saved));
    SetWindowLongPtrW(hwnd, GWL_EXSTYLE, compactExStyle(saved));
}

class Win32WindowSystem final : public WindowSystem {
public:
    WindowHandle FindMainWindow() override {
        for (const platform::TopWindow& w : platform::ListTopWindows({static_cast<std::uint32_t>(GetCurrentProcessId())})) {
            if (w.visible && core::unicode::EqualFold(w.title, "Zevrun")) return w.handle;
        }
        return 0;
    }

    void MakeTitleBarOpaque(WindowHandle w) override {
        DwmSetWindowAttributeFn set = dwmSetWindowAttribute();
        if (set == nullptr) return;
        set(asHwnd(w), kSystemBackdropType, &kNoBackdrop, sizeof(DWORD));
        set(asHwnd(w), kCaptionColour, &kCaptionRGB, sizeof(DWORD));
        set(asHwnd(w), kTextColour, &kTextRGB, sizeof(DWORD));
    }

    bool IsMinimised(WindowHandle w) override { return IsIconic(asHwnd(w)) != FALSE; }

    std::optional<Rect> WindowRect(WindowHandle w) override {
        RECT r{};
        if (!GetWindowRect(asHwnd(w), &r)) return std::nullopt;
        return Rect{r.left, r.top, r.right, r.bottom};
    }

    Styles ReadStyles(WindowHandle w) override {
        const auto style = static_cast<std::uintptr_t>(GetWindowLongPtrW(asHwnd(w), GWL_STYLE));
        const auto exStyle = static_cast<std::uintptr_t>(GetWindowLongPtrW(asHwnd(w), GWL_EXSTYLE));
        return Styles{style & ~static_cast<std::uintptr_t>(WS_MINIMIZE), exStyle};
    }

    void ShowCompact(WindowHandle w, const Styles& saved, Point at) override {
        const HWND hwnd = asHwnd(w);
        setCompactStyles(hwnd, saved);
        ShowWindow(hwnd, SW_RESTORE);
        // Restoring may bring back frame bits: set them once more.
        setCompactStyles(hwnd, saved);
        SetWindowPos(hwnd, HWND_TOPMOST, at.X, at.Y, kCompactSize, kCompactSize,
                     SWP_NOACTIVATE | SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    }

    void EnsureCompactStyles(WindowHandle w, const Styles& saved) override {
        const HWND hwnd = asHwnd(w);
        if (GetWindowLongPtrW(hwnd, GWL_STYLE) == compactStyle(saved) &&
            GetWindowLongPtrW(hwnd, GWL_EXSTYLE) == compactExStyle(saved)) {
            return;
        }
        setCompactStyles(hwnd, saved);
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }

    void MoveCompact(WindowHandle w, Point at) override {
        SetWindowPos(asHwnd(w), nullptr, at.X, at.Y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    void ShowNormal(WindowHandle w, const Styles& saved, Rect normal) override {
        const HWND hwnd = asHwnd(w);
        SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(saved.Style));
        SetWindowLongPtrW(hwnd, GWL_EXSTYLE, static_cast<LONG_PTR>(saved.ExStyle));
        SetWindowPos(hwnd, HWND_TOPMOST, normal.Left, normal.Top, normal.Right - normal.Left,
                     normal.Bottom - normal.Top, SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    }

    std::optional<Point> CursorPosition() override {
        POINT p{};
        if (!GetCursorPos(&p)) return std::nullopt;
        return Point{p.x, p.y};
    }

    bool LeftButtonDown() override { return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0; }
};

}  // namespace

std::shared_ptr<WindowSystem> NewWindowSystem() { return std::make_shared<Win32WindowSystem>(); }

}  // namespace windowmode
