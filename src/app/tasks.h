#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace app {

// The controller's background tasks: the watcher and its suggestion runs.
// Nobody waits for a task when it is told to stop (it ends at its next
// wait); the owner joins them all when it goes away, so no task outlives the
// state it uses.
class Tasks {
public:
    Tasks() = default;
    Tasks(const Tasks&) = delete;
    Tasks& operator=(const Tasks&) = delete;
    ~Tasks() { JoinAll(); }

    // Runs `task` on a thread of its own; joins the tasks that have finished.
    void Spawn(std::function<void()> task);
    // Waits for every task, also for those started meanwhile by running ones.
    void JoinAll();

private:
    struct Task {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mu_;
    std::list<Task> tasks_;
};

}  // namespace app
