#pragma once

// One running window per user and id on Linux, with or without a session bus:
// the first launch listens on an abstract Unix socket named after the id and
// the user; a later launch connects, which tells the first, and waits for its
// answer. Abstract names vanish with the process, so a crash leaves no stale
// lock behind. Both ends check the peer's user id: another user's process can
// neither wake our window nor pass for it.

#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace shell {

class InstanceLock {
public:
    enum class Role {
        Primary,    // this launch runs the window (Listening() may be -1: no lock could be had)
        Secondary,  // the running instance was told; this launch ends
    };

    // The running instance did not answer in time, or the socket failed. The
    // context bounds the wait for the running instance's answer.
    static core::Result<InstanceLock> Acquire(const core::Context& ctx, std::string_view id);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    Role GetRole() const { return role_; }
    // The listening socket to watch for readability; -1 when there is none.
    int Listening() const { return fd_; }
    // Accepts one waiting launch without blocking and answers it. True when a
    // launch of this user was accepted (the caller brings its window forward).
    bool AcceptOne();

private:
    InstanceLock(Role role, int fd) : role_(role), fd_(fd) {}
    Role role_;
    int fd_;
};

}  // namespace shell
