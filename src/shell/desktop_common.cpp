/*
 * Runs lifecycle hooks in the order they were posted on one background thread, and builds the
 * page's shell operations. Post appends to a mutex-guarded queue and wakes the thread, and Loop
 * takes one hook at a time and runs it. The destructor asks the thread to stop. ShellOperations
 * wraps the argument-free window actions so they ignore their arguments and answer a null JSON
 * value.
 */
#include "shell/desktop_common.h"

#include "shell/bridge.h"

namespace shell {

HookThread::HookThread() : thread_([this](std::stop_token stop) { Loop(stop); }) {}

// The jthread member joins after this body, so destruction waits for a hook that is already
// running to return.
HookThread::~HookThread() {
    thread_.request_stop();
    wake_.notify_all();
}

void HookThread::Post(std::function<void()> hook) {
    {
        std::lock_guard lock(mu_);
        hooks_.push_back(std::move(hook));
    }
    wake_.notify_all();
}

void HookThread::Loop(std::stop_token stop) {
    for (;;) {
        std::function<void()> hook;
        {
            std::unique_lock lock(mu_);
            // The extra stop check ends the loop even while hooks are still queued, so queued
            // hooks are dropped once a stop is asked.
            if (!wake_.wait(lock, stop, [&] { return !hooks_.empty(); }) || stop.stop_requested()) return;
            hook = std::move(hooks_.front());
            hooks_.pop_front();
        }
        // Runs outside the lock, so a hook can Post another hook, or another thread can Post,
        // without blocking.
        hook();
    }
}

std::vector<Binding> ShellOperations(const std::shared_ptr<Window>& window, std::function<void()> startDrag) {
    auto none = [](auto&& act) {
        return [act](const core::json::Value&) -> core::Result<core::json::Value> {
            act();
            return core::json::Value();
        };
    };
    return {
        {std::string(kMinimiseOperation), none([window] { window->Minimise(); })},
        {std::string(kQuitOperation), none([window] { window->Quit(); })},
        {std::string(kStartDragOperation), none(std::move(startDrag))},
        {std::string(kOpenURLOperation),
         [window](const core::json::Value& args) -> core::Result<core::json::Value> {
             // For example, ["x"] passes, while an empty array, [42] or a bare string fails here
             // before the window is touched.
             if (!args.is_array() || args.empty() || !args[0].is_string()) {
                 return core::Fail("open a link: the link must be a text");
             }
             // OpenURL's own error is passed to the page unchanged.
             if (auto ok = window->OpenURL(args[0].get<std::string>()); !ok) return std::unexpected(ok.error());
             return core::json::Value();
         }},
    };
}

}  // namespace shell
