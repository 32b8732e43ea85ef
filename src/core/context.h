#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/error.h"

namespace core {

// The errors a context ends with. Callers compare against them with Error::Is.
extern const Error errCanceled;          // "context canceled"
extern const Error errDeadlineExceeded;  // "context deadline exceeded"

using Clock = std::chrono::steady_clock;

namespace detail {
struct ContextState;
}

// Removes an OnDone callback when destroyed (or on Reset). Once Reset returns,
// the callback is not running and will never run, so it may safely capture
// objects that die right after.
class [[nodiscard]] Subscription {
public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { Reset(); }
    void Reset();

private:
    friend class Context;
    Subscription(std::weak_ptr<detail::ContextState> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    std::weak_ptr<detail::ContextState> state_;
    std::uint64_t id_ = 0;
};

// Ends a derived context. Calling it more than once is harmless; destroying it
// ends the context too, so leaving a scope always releases the context's timer
// and its link to the parent.
class CancelFunc {
public:
    CancelFunc() = default;
    explicit CancelFunc(std::shared_ptr<detail::ContextState> state) : state_(std::move(state)) {}
    CancelFunc(CancelFunc&&) noexcept = default;
    CancelFunc& operator=(CancelFunc&& other) noexcept;
    CancelFunc(const CancelFunc&) = delete;
    CancelFunc& operator=(const CancelFunc&) = delete;
    ~CancelFunc() { (*this)(); }
    void operator()() const;

private:
    std::shared_ptr<detail::ContextState> state_;
};

// A deadline plus a cancellation, passed by value to everything that waits on
// the outside world. Copies share the same state.
class Context {
public:
    // The root context: no deadline, never cancelled.
    Context();
    static Context Background() { return Context(); }

    struct Derived;
    static Derived WithCancel(const Context& parent);
    static Derived WithTimeout(const Context& parent, Clock::duration timeout);
    static Derived WithDeadline(const Context& parent, Clock::time_point deadline);

    // The effective deadline (the earliest of this context's and its ancestors').
    std::optional<Clock::time_point> Deadline() const;
    // Time left before the deadline, never negative; nullopt without deadline.
    std::optional<Clock::duration> Remaining() const;
    // nullopt while the context is alive; errCanceled or errDeadlineExceeded after.
    std::optional<Error> Err() const;
    bool Done() const { return Err().has_value(); }

    // Waits for `d` or until the context ends, whichever comes first. Returns the
    // context's error when it ended first.
    Status Sleep(Clock::duration d) const;
    // Waits until the context ends and returns its error.
    Error Wait() const;

    // Calls `fn` once when the context ends: at once on this thread when it
    // already has, else on the thread that ends it. `fn` must not block.
    Subscription OnDone(std::function<void()> fn) const;

private:
    explicit Context(std::shared_ptr<detail::ContextState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::ContextState> state_;
};

struct Context::Derived {
    Context ctx;
    CancelFunc cancel;
};

}  // namespace core
