#include "shell/bridge.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace shell {

namespace {

// Calls past this many at once wait for a free worker. Bound operations are
// few and mostly quick; the slow ones (a suggestion run) are rare, so this
// bound is never reached by a real page but stops a runaway one from
// starting threads without end.
constexpr std::size_t kMaxWorkers = 32;

std::string ReplyMessage(const core::json::Value& id, const core::Result<core::json::Value>& outcome) {
    auto encode = [&id](bool ok, const core::json::Value& value, const std::string& error) {
        core::json::Writer w;
        w.BeginObject();
        w.Key("id");
        w.Raw(id);
        if (ok) {
            w.Key("result");
            w.Raw(value);
        } else {
            w.Member("error", error);
        }
        w.EndObject();
        return std::move(w).Finish();
    };
    auto text = outcome ? encode(true, *outcome, {}) : encode(false, nullptr, outcome.error().Text());
    if (text) return *text;
    // A result JSON cannot carry (NaN): the call fails instead of answering null.
    auto fallback = encode(false, nullptr, "encode result: " + text.error().Text());
    return fallback ? *fallback : std::string();
}

}  // namespace

struct Bridge::State {
    std::map<std::string, Operation, std::less<>> operations;  // fixed once built

    core::Result<core::json::Value> Call(std::string_view method, const core::json::Value& params) const;
    // The reply to one call message; "" when it is dropped.
    std::string Answer(std::string_view message) const;

    std::mutex mu;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    std::vector<std::thread> workers;
    std::size_t idle = 0;
    bool stopping = false;

    // Runs queued work until the bridge stops and nothing is left.
    static void Work(const std::shared_ptr<State>& self) {
        std::unique_lock lock(self->mu);
        for (;;) {
            ++self->idle;
            self->wake.wait(lock, [&] { return self->stopping || !self->queue.empty(); });
            --self->idle;
            if (self->queue.empty()) return;  // stopping, and drained
            auto task = std::move(self->queue.front());
            self->queue.pop_front();
            lock.unlock();
            task();
            task = nullptr;  // release what the task holds before taking the lock again
            lock.lock();
        }
    }

    void Post(std::shared_ptr<State> self, std::function<void()> task) {
        std::lock_guard lock(mu);
        queue.push_back(std::move(task));
        if (queue.size() > idle && workers.size() < kMaxWorkers) {
            workers.emplace_back([self = std::move(self)] { Work(self); });
        } else {
            wake.notify_one();
        }
    }
};

Bridge::Bridge(std::vector<Binding> operations) : state_(std::make_shared<State>()) {
    for (auto& binding : operations) state_->operations[binding.Name] = std::move(binding.Call);
}

Bridge::~Bridge() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(state_->mu);
        state_->stopping = true;
        workers = std::move(state_->workers);
    }
    state_->wake.notify_all();
    for (auto& worker : workers) {
        // A reply handler that ends the bridge runs on a worker: that worker
        // cannot wait for itself. It holds the state and finishes on its own.
        if (worker.get_id() == std::this_thread::get_id()) {
            worker.detach();
        } else {
            worker.join();
        }
    }
}

core::Result<core::json::Value> Bridge::State::Call(std::string_view method, const core::json::Value& params) const {
    auto found = operations.find(method);
    if (found == operations.end() || !found->second) {
        return core::Fail("unknown operation \"" + std::string(method) + "\"");
    }
    if (!params.is_array()) {
        return core::Fail("arguments of \"" + std::string(method) + "\" must be a JSON array, not " +
                          core::json::Describe(params));
    }
    try {
        return found->second(params);
    } catch (const std::exception& e) {
        return core::Fail("operation \"" + std::string(method) + "\" failed: " + e.what());
    } catch (...) {
        return core::Fail("operation \"" + std::string(method) + "\" failed");
    }
}

core::Result<core::json::Value> Bridge::Call(std::string_view method, const core::json::Value& params) {
    return state_->Call(method, params);
}

std::string Bridge::State::Answer(std::string_view message) const {
    auto parsed = core::json::Parse(message);
    if (!parsed || !parsed->is_object()) return {};
    auto id = parsed->find("id");
    if (id == parsed->end() || id->is_null() || id->is_structured()) return {};
    auto method = parsed->find("method");
    core::Result<core::json::Value> outcome;
    if (method == parsed->end() || !method->is_string()) {
        outcome = core::Fail("call message has no method name");
    } else {
        // The arguments are passed where they lie, never copied.
        static const core::json::Value noArguments = core::json::Value::array();
        auto params = parsed->find("params");
        outcome = Call(method->get_ref<const std::string&>(), params == parsed->end() ? noArguments : *params);
    }
    return ReplyMessage(*id, outcome);
}

std::string Bridge::Answer(std::string_view message) { return state_->Answer(message); }

void Bridge::Dispatch(std::string message, std::function<void(std::string reply)> reply) {
    // Even reading the message happens on the worker, so `reply` is never
    // called before Dispatch returns.
    auto task = [state = state_.get(), message = std::move(message), reply = std::move(reply)] {
        auto text = state->Answer(message);
        if (reply && !text.empty()) reply(std::move(text));
    };
    state_->Post(state_, std::move(task));
}

std::string Bridge::EventMessage(std::string_view event, const core::json::Value& payload) {
    auto encode = [event](const core::json::Value& value) {
        core::json::Writer w;
        w.BeginObject();
        w.Member("event", event);
        w.Key("payload");
        w.Raw(value);
        w.EndObject();
        return std::move(w).Finish();
    };
    auto text = encode(payload);
    if (text) return *text;
    // A payload JSON cannot carry still announces the event.
    return encode(nullptr).value_or(std::string());
}

}  // namespace shell
