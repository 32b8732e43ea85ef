#include "platform/title_changes.h"

#include <windows.h>

#include <future>
#include <thread>
#include <utility>

#include "platform/wide_windows.h"

// A window's title change is the accessibility event EVENT_OBJECT_NAMECHANGE
// on the window itself (OBJID_WINDOW, CHILDID_SELF). An out-of-context hook
// needs no code in the other process: Windows queues the events to the thread
// that set the hook, which must pump messages, so every watch has a thread of
// its own with a message loop, ended by WM_QUIT.
namespace platform {

namespace {

struct Target {
    HWND window = nullptr;
    std::function<void()> onChange;
};

// The hook's callback has no context argument; it runs on the thread that set
// the hook, which serves exactly one watch.
thread_local Target* tTarget = nullptr;

void CALLBACK onNameChange(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG idObject, LONG idChild, DWORD, DWORD) {
    if (tTarget == nullptr || event != EVENT_OBJECT_NAMECHANGE) return;
    if (hwnd != tTarget->window || idObject != OBJID_WINDOW || idChild != CHILDID_SELF) return;
    tTarget->onChange();
}

class WinTitleWatch final : public TitleWatch {
public:
    static core::Result<std::unique_ptr<WinTitleWatch>> Start(HWND window, DWORD pid, std::function<void()> onChange) {
        std::unique_ptr<WinTitleWatch> watch(new WinTitleWatch());
        watch->target_.window = window;
        watch->target_.onChange = std::move(onChange);
        std::promise<core::Status> started;
        auto ready = started.get_future();
        watch->thread_ = std::thread([w = watch.get(), pid, &started] { w->run(pid, started); });
        core::Status status = ready.get();
        if (!status) {
            watch->thread_.join();
            return std::unexpected(status.error());
        }
        return watch;
    }

    ~WinTitleWatch() override {
        // The thread's queue exists before Start returns, so the message
        // cannot be lost; the loop ends at it, and the hook goes with it.
        if (thread_.joinable()) {
            PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
            thread_.join();
        }
    }

private:
    WinTitleWatch() = default;

    void run(DWORD pid, std::promise<core::Status>& started) {
        MSG msg;
        // Creates this thread's message queue.
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        threadId_ = GetCurrentThreadId();
        HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, nullptr, onNameChange,
                                             pid, 0, WINEVENT_OUTOFCONTEXT);
        if (hook == nullptr) {
            started.set_value(std::unexpected(win::LastError("SetWinEventHook")));
            return;
        }
        tTarget = &target_;
        started.set_value({});
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        UnhookWinEvent(hook);
        tTarget = nullptr;
    }

    Target target_;
    DWORD threadId_ = 0;
    std::thread thread_;
};

}  // namespace

core::Result<std::unique_ptr<TitleWatch>> WatchWindowTitle(std::uintptr_t window, std::uint32_t pid,
                                                           std::function<void()> onChange) {
    HWND hwnd = reinterpret_cast<HWND>(window);
    if (!IsWindow(hwnd)) return core::Fail("the window is gone");
    auto watch = WinTitleWatch::Start(hwnd, pid, std::move(onChange));
    if (!watch) return std::unexpected(watch.error());
    return std::unique_ptr<TitleWatch>(std::move(*watch));
}

}  // namespace platform
