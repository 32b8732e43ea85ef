#pragma once

// Pieces both desktop windows (GTK on Linux, WebView2 on Windows) share.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "shell/shell.h"

namespace shell {

// Runs the lifecycle hooks one after another, off the UI thread, so that a
// hook cannot stall the window, and a hook that waits for a bound call which
// in turn asks the window something cannot deadlock: the UI thread is never
// the one waiting.
class HookThread {
public:
    HookThread();
    // Hooks still queued are not run.
    ~HookThread();
    HookThread(const HookThread&) = delete;
    HookThread& operator=(const HookThread&) = delete;
    void Post(std::function<void()> hook);

private:
    void Loop(std::stop_token stop);

    std::mutex mu_;
    std::condition_variable_any wake_;
    std::deque<std::function<void()>> hooks_;
    std::jthread thread_;  // last: stops before the queue goes
};

// The shell's own operations for the page (minimise, quit, open a link, move
// the window by a drag region), bound next to the back end's.
std::vector<Binding> ShellOperations(const std::shared_ptr<Window>& window, std::function<void()> startDrag);

}  // namespace shell
