#pragma once

// One running window per user and id on Windows. The first launch holds a
// named mutex (per user: the name carries the user's security id) and, once
// its UI thread runs, a hidden message-only window named the same way. A later
// launch finds the mutex taken, finds that window, lets its process take the
// foreground and sends it a message, which the first launch answers; then the
// later launch ends. A launch that finds the mutex but not yet the window (the
// first one is still starting, or is just ending) looks again until the
// context ends, and takes the lock itself if the first one has gone.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace shell {

class InstanceLock {
public:
    enum class Role {
        Primary,    // this launch runs the window
        Secondary,  // the running instance was told; this launch ends
    };

    static core::Result<InstanceLock> Acquire(const core::Context& ctx, std::string_view id);

    InstanceLock(InstanceLock&&) noexcept;
    InstanceLock& operator=(InstanceLock&&) noexcept;
    ~InstanceLock();

    Role GetRole() const;
    // Primary only, on the thread whose message loop should answer later
    // launches: makes this launch findable. `onSecondLaunch` runs on that
    // thread for each later launch.
    core::Status Listen(std::function<void()> onSecondLaunch);

private:
    struct State;
    explicit InstanceLock(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace shell
