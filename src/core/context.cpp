/*
 * Implements cancellable contexts as a tree of shared ContextState objects. Each context ends
 * once, with a first error, after which it runs its registered callbacks and the waits on it
 * return. A child subscribes to its parent's end through OnDone and copies its deadline. A context
 * with its own deadline also registers with one process-wide timer thread, while Err and Sleep
 * check the clock themselves as well. Subscription removes a callback, or waits for it if it is
 * already running. CancelFunc ends its context with errCanceled.
 */
#include "core/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace core {

const Error errCanceled = Error::New("context canceled");
const Error errDeadlineExceeded = Error::New("context deadline exceeded");

namespace detail {

struct ContextState {
    std::optional<Clock::time_point> deadline;

    std::mutex mu;
    std::condition_variable cv;
    // Set once, by the first end(); its presence is what "ended" means.
    std::optional<Error> err;
    // Keyed by increasing id, so callbacks run in registration order. Ids start at 1 because 0
    // marks an empty Subscription.
    std::map<std::uint64_t, std::function<void()>> callbacks;
    std::uint64_t nextID = 1;
    // While the callbacks run (outside the lock) Subscription::Reset must wait
    // for them, so that a callback never outlives what it captured.
    bool firing = false;
    std::thread::id firingThread;

    Subscription parentLink;
    // The value 0 means no timer is registered. parentLink is dropped when this context ends, so
    // the parent stops holding the child's callback.
    std::uint64_t timerID = 0;

    void end(const Error& why);
};

namespace {

// One thread for all deadlines, so that a context ends at its deadline even
// when nobody is waiting on it (an HTTP transfer relies on OnDone firing).
class TimerService {
public:
    static TimerService& instance() {
        static TimerService service;
        return service;
    }

    // Starts the thread on first use. Keys pair the time with an id so that equal deadlines stay
    // distinct. The thread is woken only when the new timer is the earliest, since otherwise its
    // current wait already ends early enough.
    std::uint64_t add(Clock::time_point when, std::weak_ptr<ContextState> state) {
        std::lock_guard lock(mu_);
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        std::uint64_t id = nextID_++;
        auto [it, inserted] = timers_.emplace(Key{when, id}, std::move(state));
        (void)inserted;
        byID_.emplace(id, it->first);
        if (it == timers_.begin()) cv_.notify_one();
        return id;
    }

    // Does nothing when the timer already fired, because run erases an entry before ending its
    // context.
    void remove(std::uint64_t id) {
        std::lock_guard lock(mu_);
        auto found = byID_.find(id);
        if (found == byID_.end()) return;
        timers_.erase(found->second);
        byID_.erase(found);
    }

    ~TimerService() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

private:
    using Key = std::pair<Clock::time_point, std::uint64_t>;

    void run() {
        std::unique_lock lock(mu_);
        while (!stop_) {
            if (timers_.empty()) {
                cv_.wait(lock);
                continue;
            }
            auto first = timers_.begin();
            // A copy: the entry may be removed while we wait.
            const Clock::time_point when = first->first.first;
            if (Clock::now() < when) {
                cv_.wait_until(lock, when);
                continue;
            }
            std::weak_ptr<ContextState> weak = std::move(first->second);
            byID_.erase(first->first.second);
            timers_.erase(first);
            lock.unlock();
            // The lock is released first because end() calls remove(), which takes the same mutex.
            // The weak pointer means a pending timer never keeps a context alive.
            if (auto state = weak.lock()) state->end(errDeadlineExceeded);
            lock.lock();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::map<Key, std::weak_ptr<ContextState>> timers_;
    std::map<std::uint64_t, Key> byID_;
    std::uint64_t nextID_ = 1;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace

// Only the first call has effect. Callbacks are swapped out and run outside the lock, so they may
// use this or other contexts, and firing and firingThread let Subscription::Reset wait for them.
// Last, it drops the parent link and any timer, which no longer matter.
void ContextState::end(const Error& why) {
    std::map<std::uint64_t, std::function<void()>> toCall;
    {
        std::lock_guard lock(mu);
        if (err) return;
        err = why;
        toCall.swap(callbacks);
        firing = true;
        firingThread = std::this_thread::get_id();
    }
    cv.notify_all();
    for (auto& [id, fn] : toCall) fn();
    {
        std::lock_guard lock(mu);
        firing = false;
    }
    cv.notify_all();
    Subscription link;
    std::uint64_t timer;
    {
        std::lock_guard lock(mu);
        link = std::move(parentLink);
        timer = std::exchange(timerID, 0);
    }
    if (timer != 0) TimerService::instance().remove(timer);
    link.Reset();
}

}  // namespace detail

using detail::ContextState;

Subscription::Subscription(Subscription&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        Reset();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void Subscription::Reset() {
    auto state = state_.lock();
    state_.reset();
    if (!state || id_ == 0) return;
    std::unique_lock lock(state->mu);
    // Erased before firing, so the callback will never run.
    if (state->callbacks.erase(std::exchange(id_, 0)) > 0) return;
    // Already taken for firing: wait until it has run, unless we are inside it.
    if (state->firingThread != std::this_thread::get_id()) {
        state->cv.wait(lock, [&] { return !state->firing; });
    }
}

CancelFunc& CancelFunc::operator=(CancelFunc&& other) noexcept {
    if (this != &other) {
        (*this)();
        state_ = std::move(other.state_);
    }
    return *this;
}

void CancelFunc::operator()() const {
    // Calling again, or after the context ended some other way, changes nothing because end()
    // keeps the first error.
    if (state_) state_->end(errCanceled);
}

Context::Context() {
    // Every default Context shares one state that has no deadline and that no CancelFunc can end.
    static const auto background = std::make_shared<ContextState>();
    state_ = background;
}

Context::Derived Context::WithCancel(const Context& parent) {
    auto state = std::make_shared<ContextState>();
    state->deadline = parent.state_->deadline;
    std::weak_ptr<ContextState> weak = state;
    std::weak_ptr<ContextState> parentWeak = parent.state_;
    // Registering may run the callback at once (parent already ended); the
    // state is not shared yet, so that is safe.
    Subscription link = parent.OnDone([weak, parentWeak] {
        auto child = weak.lock();
        if (!child) return;
        // Falls back to errCanceled only when the parent state is already gone.
        Error why = errCanceled;
        if (auto p = parentWeak.lock()) {
            std::lock_guard lock(p->mu);
            if (p->err) why = *p->err;
        }
        child->end(why);
    });
    {
        std::lock_guard lock(state->mu);
        // If the callback already ended the child, end() has run and moved out an empty link.
        // Storing the link now would leave one that nothing ever resets.
        if (!state->err) state->parentLink = std::move(link);
    }
    return Derived{Context(state), CancelFunc(state)};
}

Context::Derived Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
    Derived derived = WithCancel(parent);
    auto& state = derived.ctx.state_;
    // A later or equal deadline adds nothing. With a parent deadline in 5 s and a request for 10
    // s, the child keeps 5 s and ends through its parent.
    if (state->deadline && *state->deadline <= deadline) return derived;  // parent's is earlier
    state->deadline = deadline;
    if (Clock::now() >= deadline) {
        state->end(errDeadlineExceeded);
        return derived;
    }
    std::uint64_t id = detail::TimerService::instance().add(deadline, state);
    bool endedMeanwhile;
    {
        std::lock_guard lock(state->mu);
        endedMeanwhile = state->err.has_value();
        state->timerID = id;
    }
    // The context ended between add and this point, and its end() found no timer id to remove, so
    // the timer is removed here.
    if (endedMeanwhile) detail::TimerService::instance().remove(id);
    return derived;
}

Context::Derived Context::WithTimeout(const Context& parent, Clock::duration timeout) {
    return WithDeadline(parent, Clock::now() + timeout);
}

std::optional<Clock::time_point> Context::Deadline() const { return state_->deadline; }

std::optional<Clock::duration> Context::Remaining() const {
    if (!state_->deadline) return std::nullopt;
    auto left = *state_->deadline - Clock::now();
    return left > Clock::duration::zero() ? left : Clock::duration::zero();
}

std::optional<Error> Context::Err() const {
    {
        std::lock_guard lock(state_->mu);
        if (state_->err) return state_->err;
    }
    // The timer thread may lag behind the clock; the deadline itself decides.
    if (state_->deadline && Clock::now() >= *state_->deadline) {
        state_->end(errDeadlineExceeded);
        std::lock_guard lock(state_->mu);
        return state_->err;
    }
    return std::nullopt;
}

Status Context::Sleep(Clock::duration d) const {
    const auto wake = Clock::now() + d;
    std::unique_lock lock(state_->mu);
    while (true) {
        if (state_->err) return std::unexpected(*state_->err);
        auto now = Clock::now();
        if (state_->deadline && now >= *state_->deadline) {
            lock.unlock();
            state_->end(errDeadlineExceeded);
            lock.lock();
            continue;
        }
        if (now >= wake) return {};
        auto until = wake;
        // Sleeps until the earlier of the wake time and the deadline. end() notifies the condition
        // variable, so cancellation wakes it early.
        if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
        state_->cv.wait_until(lock, until);
    }
}

Error Context::Wait() const {
    while (true) {
        // On a context that never ends, such as the default one, this never returns.
        auto slept = Sleep(std::chrono::hours(24));
        if (!slept) return slept.error();
    }
}

Subscription Context::OnDone(std::function<void()> fn) const {
    std::uint64_t id;
    {
        std::lock_guard lock(state_->mu);
        if (!state_->err) {
            id = state_->nextID++;
            state_->callbacks.emplace(id, std::move(fn));
            return Subscription(state_, id);
        }
    }
    // An ended context runs fn at once on the calling thread and returns an empty Subscription.
    fn();
    return Subscription();
}

}  // namespace core
