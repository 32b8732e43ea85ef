#pragma once

// The one path onto a Windows UI thread: tasks from any thread queue up and a
// hidden message-only window of the UI thread runs them, in the order they
// were posted, when its message loop dispatches the wake-up message. On the
// UI thread itself a task runs at once, so window operations called from
// there never wait on themselves.

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/error.h"

namespace shell {

class UiQueue {
public:
    // `onUI` is true when the task runs on the UI thread, false when it runs
    // because the queue was closed (on whichever thread that happened).
    using Task = std::function<void(bool onUI)>;

    // On the UI thread, which must run a message loop for the tasks to run.
    static core::Result<std::unique_ptr<UiQueue>> Create();
    // Closes the queue when that has not happened yet and this is the UI
    // thread; may run on any thread once the queue is closed.
    ~UiQueue();
    UiQueue(const UiQueue&) = delete;
    UiQueue& operator=(const UiQueue&) = delete;

    void Post(Task task);
    // UI thread: from now on nothing runs on the UI thread. Tasks still
    // queued run here with false, and later ones at once on their poster's
    // thread with false, so a poster waiting for an answer is never stranded.
    // The hidden window goes too.
    void Close();

private:
    explicit UiQueue(HWND window);
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    void Drain();

    const std::thread::id uiThread_;
    HWND window_;  // UI thread only; null once closed

    std::mutex mu_;  // guards the three below
    std::deque<Task> queue_;
    bool wakePosted_ = false;
    bool open_ = true;
};

}  // namespace shell
