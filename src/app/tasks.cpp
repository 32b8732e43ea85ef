#include "app/tasks.h"

namespace app {

void Tasks::Spawn(std::function<void()> task) {
    std::list<Task> finished;
    auto done = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(mu_);
        for (auto it = tasks_.begin(); it != tasks_.end();) {
            auto next = std::next(it);
            if (it->done->load()) finished.splice(finished.end(), tasks_, it);
            it = next;
        }
        tasks_.push_back({std::thread([task = std::move(task), done] {
                              task();
                              done->store(true);
                          }),
                          done});
    }
    // Finished threads are joined outside the lock: joining one that has
    // just set its flag may still take a moment.
    for (Task& t : finished) t.thread.join();
}

void Tasks::JoinAll() {
    for (;;) {
        std::list<Task> all;
        {
            std::lock_guard lock(mu_);
            all.swap(tasks_);
        }
        if (all.empty()) return;
        for (Task& t : all) t.thread.join();
    }
}

}  // namespace app
