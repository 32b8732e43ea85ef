/*
 * Moves tasks onto the UI thread through a hidden message-only window whose user data points back
 * at the queue. Post queues tasks from other threads under mu_ and posts a wake-up message.
 * WindowProc finds the queue through the user data and calls Drain, which runs everything queued
 * so far. Close detaches and destroys the window, so a late wake-up finds no queue.
 */
#include "shell/ui_queue_windows.h"

#include "platform/wide_windows.h"

namespace shell {
namespace {

constexpr wchar_t kClassName[] = L"Zevrun.UiQueue";
constexpr UINT kWake = WM_APP + 1;

}  // namespace

core::Result<std::unique_ptr<UiQueue>> UiQueue::Create() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &UiQueue::WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    // A class that is already registered is accepted, so a second Create reuses it.
    if (RegisterClassW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return std::unexpected(platform::win::LastError("register the UI queue's window class"));
    }
    HWND window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (window == nullptr) return std::unexpected(platform::win::LastError("create the UI queue's window"));
    std::unique_ptr<UiQueue> queue(new UiQueue(window));
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(queue.get()));
    return queue;
}

UiQueue::UiQueue(HWND window) : uiThread_(std::this_thread::get_id()), window_(window) {}

UiQueue::~UiQueue() {
    if (window_ != nullptr && std::this_thread::get_id() == uiThread_) Close();
}

void UiQueue::Post(Task task) {
    // Runs at once, ahead of any tasks that other threads queued and that have not been drained
    // yet.
    if (std::this_thread::get_id() == uiThread_) {
        bool open;
        {
            std::lock_guard lock(mu_);
            open = open_;
        }
        task(open);
        return;
    }
    std::unique_lock lock(mu_);
    if (!open_) {
        // Unlocked before running, so the task may Post again without deadlocking on mu_.
        lock.unlock();
        task(false);
        return;
    }
    queue_.push_back(std::move(task));
    // One wake-up message at a time: it drains everything queued by then.
    if (!wakePosted_ && PostMessageW(window_, kWake, 0, 0)) wakePosted_ = true;
}

void UiQueue::Close() {
    std::deque<Task> left;
    {
        std::lock_guard lock(mu_);
        open_ = false;
        left.swap(queue_);
    }
    // Run after the lock is released, so a task that posts again finds open_ false and runs at
    // once instead of deadlocking.
    for (auto& task : left) task(false);
    if (window_ != nullptr) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
        window_ = nullptr;
    }
}

void UiQueue::Drain() {
    std::deque<Task> tasks;
    {
        std::lock_guard lock(mu_);
        tasks.swap(queue_);
        // Reset before the tasks run, so a Post from another thread during them posts a new
        // wake-up instead of being left waiting.
        wakePosted_ = false;
    }
    while (!tasks.empty()) {
        Task task = std::move(tasks.front());
        tasks.pop_front();
        bool open;
        {
            std::lock_guard lock(mu_);
            open = open_;
        }
        // A task that closes the queue leaves the rest to run as closed.
        task(open);
    }
}

LRESULT CALLBACK UiQueue::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kWake) {
        auto* queue = reinterpret_cast<UiQueue*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (queue != nullptr) queue->Drain();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace shell
