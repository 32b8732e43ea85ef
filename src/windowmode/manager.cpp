#include "windowmode/manager.h"

#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

#include "core/context.h"

namespace windowmode {

namespace {

using core::Clock;

// Waits for a task that has been told to end. A task never waits for itself:
// a manager call made from inside its own callback lets the task finish alone.
void joinEnded(std::jthread& task) {
    if (!task.joinable()) return;
    if (task.get_id() == std::this_thread::get_id()) {
        task.detach();
        return;
    }
    task.join();
}

bool isCompactSized(const Rect& r) {
    return std::int64_t{r.Right} - r.Left == kCompactSize && std::int64_t{r.Bottom} - r.Top == kCompactSize;
}

// The compact window mode on any desktop. One mutex guards the state; every
// call into the window system and every callback is made with it released, so
// a window system that has to wait for the UI thread, or a callback that asks
// the manager something, can never stall on it.
class CompactWindow final : public Manager {
public:
    CompactWindow(std::shared_ptr<WindowSystem> windows, Timing timing)
        : windows_(std::move(windows)), timing_(timing) {
        auto life = core::Context::WithCancel(core::Context::Background());
        life_ = life.ctx;
        endLife_ = std::move(life.cancel);
    }

    ~CompactWindow() override {
        Stop();
        endLife_();  // also ends a drag whose button is still held
        std::jthread monitor;
        std::jthread drag;
        {
            std::lock_guard lock(mu_);
            monitor = std::move(monitor_);
            drag = std::move(drag_);
        }
        joinEnded(monitor);
        joinEnded(drag);
    }

    void Start(std::function<void(bool)> onCompact) override {
        findMainWindow();
        std::jthread previous;
        {
            std::lock_guard lock(mu_);
            // A second start changes nothing; its callback is not taken.
            if (stopMonitor_) return;
            auto stop = core::Context::WithCancel(life_);
            stopMonitor_.emplace(std::move(stop.cancel));
            onCompact_ = std::move(onCompact);
            previous = std::move(monitor_);
            monitor_ = std::jthread([this, ctx = stop.ctx] { monitor(ctx); });
        }
        // A monitor from before the last Stop ends after its check in progress.
        joinEnded(previous);
    }

    void Stop() override {
        std::optional<core::CancelFunc> stop;
        {
            std::lock_guard lock(mu_);
            stop.swap(stopMonitor_);
        }
        // The monitor ends as soon as it waits again. The compact state stays:
        // the controller still asks SavedBoundsIfCompact at shut-down.
        if (stop) (*stop)();
    }

    void StartCompactDrag() override {
        std::jthread previous;
        {
            std::lock_guard lock(mu_);
            if (hwnd_ == 0 || !compact_ || dragging_) return;
            dragging_ = true;
            previous = std::move(drag_);
            drag_ = std::jthread([this, w = hwnd_] { dragCompactWindow(w); });
        }
        // The drag before has already let go of the flag and is returning.
        joinEnded(previous);
    }

    void Restore() override {
        WindowHandle w = 0;
        Rect normal;
        Styles saved;
        std::function<void(bool)> tell;
        {
            std::lock_guard lock(mu_);
            if (!compact_ || hwnd_ == 0) return;
            w = hwnd_;
            normal = normal_;
            saved = styles_;
            compact_ = false;
            tell = onCompact_;
        }
        windows_->ShowNormal(w, saved, normal);
        if (tell) tell(false);
    }

    std::optional<Bounds> SavedBoundsIfCompact() override {
        std::lock_guard lock(mu_);
        if (!compact_ || !normal_.NonEmpty()) return std::nullopt;
        return Bounds{normal_.Left, normal_.Top, normal_.Right - normal_.Left, normal_.Bottom - normal_.Top};
    }

private:
    // Looks for the main window until it has been found; the first finder
    // gives it the app's title bar, so that happens once.
    void findMainWindow() {
        {
            std::lock_guard lock(mu_);
            if (hwnd_ != 0) return;
        }
        const WindowHandle found = windows_->FindMainWindow();
        if (found == 0) return;
        {
            std::lock_guard lock(mu_);
            if (hwnd_ != 0) return;
            hwnd_ = found;
        }
        windows_->MakeTitleBarOpaque(found);
    }

    void monitor(const core::Context& stop) {
        auto next = Clock::now() + timing_.Tick;
        for (;;) {
            const auto now = Clock::now();
            if (!stop.Sleep(next > now ? next - now : Clock::duration::zero())) return;
            checkWindow();
            // Ticks missed while a check ran (the wait before compact mode)
            // are not made up.
            next += timing_.Tick;
            if (next <= Clock::now()) next = Clock::now() + timing_.Tick;
        }
    }

    void checkWindow() {
        findMainWindow();
        WindowHandle w = 0;
        Styles saved;
        bool compact = false;
        {
            std::lock_guard lock(mu_);
            w = hwnd_;
            saved = styles_;
            compact = compact_;
        }
        if (w == 0) return;

        if (compact) {
            // While compact the minimised state is not looked at: the button
            // only leaves through Restore.
            windows_->EnsureCompactStyles(w, saved);
            if (restoredMeanwhile(w)) return;
            // A button that something else has moved is remembered where it
            // now stands.
            if (auto r = windows_->WindowRect(w); r && isCompactSized(*r)) {
                std::lock_guard lock(mu_);
                if (compact_) compactAt_ = Point{r->Left, r->Top};
            }
            return;
        }
        if (windows_->IsMinimised(w)) {
            enterCompact(w);
            return;
        }
        if (auto r = windows_->WindowRect(w); r && r->NonEmpty()) {
            std::lock_guard lock(mu_);
            if (!compact_) normal_ = *r;
        }
    }

    void enterCompact(WindowHandle w) {
        // Read before taking the lock: the window system is never called
        // with it held.
        const std::optional<Rect> now = windows_->WindowRect(w);
        const Styles styles = windows_->ReadStyles(w);
        Styles saved;
        Point at;
        std::function<void(bool)> tell;
        {
            std::lock_guard lock(mu_);
            if (compact_) return;
            // Minimised before the first tick saw it: the rectangle it has now.
            if (!normal_.NonEmpty() && now) normal_ = *now;
            styles_ = styles;
            saved = styles_;
            at = compactAt_.value_or(Point{normal_.Right - kCompactSize, normal_.Top});
            compact_ = true;
            tell = onCompact_;
        }
        if (tell) tell(true);
        // The page switches to the button's look before the window shrinks.
        std::this_thread::sleep_for(timing_.CompactDelay);
        {
            // Restored in the meantime: shrinking now would leave a button
            // that the manager no longer knows as one.
            std::lock_guard lock(mu_);
            if (!compact_) return;
        }
        windows_->ShowCompact(w, saved, at);
        restoredMeanwhile(w);
    }

    // A Restore that ran while this thread was putting the button's look on
    // the window has already shown the normal window, and the look just set
    // would stay on it: show the normal window once more. Only this thread
    // makes the button, so nothing can undo this in turn.
    bool restoredMeanwhile(WindowHandle w) {
        Rect normal;
        Styles saved;
        {
            std::lock_guard lock(mu_);
            if (compact_) return false;
            normal = normal_;
            saved = styles_;
        }
        windows_->ShowNormal(w, saved, normal);
        return true;
    }

    void dragCompactWindow(WindowHandle w) {
        struct LetGo {
            CompactWindow* self;
            ~LetGo() {
                std::lock_guard lock(self->mu_);
                self->dragging_ = false;
            }
        } letGo{this};

        const std::optional<Point> cursor = windows_->CursorPosition();
        if (!cursor) return;
        const std::optional<Rect> r = windows_->WindowRect(w);
        if (!r) return;
        const Point grab{cursor->X - r->Left, cursor->Y - r->Top};

        auto next = Clock::now();
        for (;;) {
            next += timing_.DragTick;
            const auto now = Clock::now();
            if (next <= now) next = now;
            if (!life_.Sleep(next - now)) return;
            if (!windows_->LeftButtonDown()) return;
            const std::optional<Point> c = windows_->CursorPosition();
            if (!c) continue;
            // Not clamped to any screen: the button may go partly or wholly
            // off every screen, as the user drags it.
            const Point at{c->X - grab.X, c->Y - grab.Y};
            {
                std::lock_guard lock(mu_);
                if (!compact_ || hwnd_ != w) return;
            }
            windows_->MoveCompact(w, at);
            std::lock_guard lock(mu_);
            if (compact_) compactAt_ = at;
        }
    }

    const std::shared_ptr<WindowSystem> windows_;
    const Timing timing_;
    core::Context life_;     // ends with the manager
    core::CancelFunc endLife_;

    std::mutex mu_;  // guards every field below
    WindowHandle hwnd_ = 0;
    // The last rectangle seen while the window was neither minimised nor compact.
    Rect normal_;
    // The styles saved on entering compact mode.
    Styles styles_;
    bool compact_ = false;
    // The button's last top-left corner, for this run only.
    std::optional<Point> compactAt_;
    bool dragging_ = false;
    // Present while the monitor runs.
    std::optional<core::CancelFunc> stopMonitor_;
    std::function<void(bool)> onCompact_;
    std::jthread monitor_;
    std::jthread drag_;
};

}  // namespace

std::unique_ptr<Manager> NewManager(std::shared_ptr<WindowSystem> windows, Timing timing) {
    return std::make_unique<CompactWindow>(std::move(windows), timing);
}

std::unique_ptr<Manager> NewManager() { return NewManager(NewWindowSystem()); }

}  // namespace windowmode
