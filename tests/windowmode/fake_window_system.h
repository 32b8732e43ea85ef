#pragma once

// A pretend desktop with one main window, for the compact window manager's
// state machine and lock rules. It behaves like the real ones where the
// manager relies on it: showing the button un-minimises the window and makes
// it 82 x 82 at the given corner, showing the normal window puts back the
// rectangle and styles. Every call is written down.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "windowmode/window_system.h"

namespace windowmode::testing {

// The look the fake gives the button: the saved styles with this bit added.
inline constexpr std::uintptr_t kFakeCompactBit = 0x1;

class FakeWindowSystem final : public WindowSystem {
    // Defined first: the members below deduce their types from them.
    template <class F>
    void locked(F f) {
        std::lock_guard lock(mu_);
        f();
    }
    template <class F>
    auto get(F f) {
        std::lock_guard lock(mu_);
        return f();
    }

public:
    static constexpr WindowHandle kHandle = 0x5e11;

    struct CompactShown {
        Styles saved;
        Point at;
    };
    struct NormalShown {
        Styles saved;
        Rect normal;
    };

    // --- The desktop, as a test drives it ---------------------------------

    void SetExists(bool exists) { locked([&] { exists_ = exists; }); }
    // Minimised windows report the far-away rectangle Windows gives them.
    void Minimise() {
        locked([&] {
            minimised_ = true;
            rect_ = Rect{-32000, -32000, -31840, -31972};
        });
    }
    void SetRect(std::optional<Rect> r) { locked([&] { rect_ = r; }); }
    void SetStyles(Styles s) { locked([&] { styles_ = s; }); }
    void SetCursor(std::optional<Point> p) { locked([&] { cursor_ = p; }); }
    void SetButton(bool down) { locked([&] { button_ = down; }); }
    // Something other than the manager changed the button's look.
    void SpoilCompactLook() { locked([&] { styles_.Style &= ~kFakeCompactBit; }); }

    // Runs at the start of every call but the search and the title bar.
    void OnWindowCall(std::function<void()> probe) { locked([&] { probe_ = std::move(probe); }); }

    // --- What the manager did ------------------------------------------

    bool Minimised() { return get([&] { return minimised_; }); }
    std::optional<Rect> CurrentRect() { return get([&] { return rect_; }); }
    Styles CurrentStyles() { return get([&] { return styles_; }); }
    int Finds() { return get([&] { return finds_; }); }
    int TitleBars() { return get([&] { return titleBars_; }); }
    int MinimisedChecks() { return get([&] { return minimisedChecks_; }); }
    int Ensures() { return get([&] { return ensures_; }); }
    std::vector<CompactShown> CompactShows() { return get([&] { return compactShows_; }); }
    std::vector<NormalShown> NormalShows() { return get([&] { return normalShows_; }); }
    std::vector<Point> Moves() { return get([&] { return moves_; }); }
    std::set<std::thread::id> MoveThreads() { return get([&] { return moveThreads_; }); }
    int ButtonChecks() { return get([&] { return buttonChecks_; }); }

    // --- WindowSystem ------------------------------------------------------

    WindowHandle FindMainWindow() override {
        return get([&] {
            ++finds_;
            return exists_ ? kHandle : WindowHandle{0};
        });
    }
    void MakeTitleBarOpaque(WindowHandle) override { locked([&] { ++titleBars_; }); }

    bool IsMinimised(WindowHandle) override {
        probe();
        return get([&] {
            ++minimisedChecks_;
            return minimised_;
        });
    }
    std::optional<Rect> WindowRect(WindowHandle) override {
        probe();
        return get([&] { return rect_; });
    }
    Styles ReadStyles(WindowHandle) override {
        probe();
        return get([&] { return styles_; });
    }
    void ShowCompact(WindowHandle, const Styles& saved, Point at) override {
        probe();
        locked([&] {
            compactShows_.push_back({saved, at});
            minimised_ = false;
            styles_ = Styles{saved.Style | kFakeCompactBit, saved.ExStyle};
            rect_ = Rect{at.X, at.Y, at.X + kCompactSize, at.Y + kCompactSize};
        });
    }
    void EnsureCompactStyles(WindowHandle, const Styles& saved) override {
        probe();
        locked([&] {
            ++ensures_;
            styles_ = Styles{saved.Style | kFakeCompactBit, saved.ExStyle};
        });
    }
    void MoveCompact(WindowHandle, Point at) override {
        probe();
        locked([&] {
            moves_.push_back(at);
            moveThreads_.insert(std::this_thread::get_id());
            if (rect_) {
                const std::int32_t w = rect_->Right - rect_->Left;
                const std::int32_t h = rect_->Bottom - rect_->Top;
                rect_ = Rect{at.X, at.Y, at.X + w, at.Y + h};
            }
        });
    }
    void ShowNormal(WindowHandle, const Styles& saved, Rect normal) override {
        probe();
        locked([&] {
            normalShows_.push_back({saved, normal});
            minimised_ = false;
            styles_ = saved;
            rect_ = normal;
        });
    }
    std::optional<Point> CursorPosition() override {
        probe();
        return get([&] { return cursor_; });
    }
    bool LeftButtonDown() override {
        probe();
        return get([&] {
            ++buttonChecks_;
            return button_;
        });
    }

private:
    void probe() {
        std::function<void()> p = get([&] { return probe_; });
        if (p) p();
    }

    std::mutex mu_;
    bool exists_ = true;
    bool minimised_ = false;
    std::optional<Rect> rect_ = Rect{300, 200, 719, 738};
    Styles styles_{0x16CF0000, 0x40100};
    std::optional<Point> cursor_;
    bool button_ = false;
    std::function<void()> probe_;

    int finds_ = 0;
    int titleBars_ = 0;
    int minimisedChecks_ = 0;
    int ensures_ = 0;
    int buttonChecks_ = 0;
    std::vector<CompactShown> compactShows_;
    std::vector<NormalShown> normalShows_;
    std::vector<Point> moves_;
    std::set<std::thread::id> moveThreads_;
};

// What the controller would hear: each switch and the thread it came on.
class Told {
public:
    std::function<void(bool)> Callback() {
        return [this](bool compact) {
            std::lock_guard lock(mu_);
            values_.push_back(compact);
            threads_.push_back(std::this_thread::get_id());
        };
    }
    std::vector<bool> Values() {
        std::lock_guard lock(mu_);
        return values_;
    }
    std::vector<std::thread::id> Threads() {
        std::lock_guard lock(mu_);
        return threads_;
    }

private:
    std::mutex mu_;
    std::vector<bool> values_;
    std::vector<std::thread::id> threads_;
};

// Polls `done` until it holds or `limit` passes; true when it held.
template <class F>
bool Eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace windowmode::testing
