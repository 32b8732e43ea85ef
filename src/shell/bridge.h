#pragma once

// The bridge between the page and the back end, shared by the desktop shell
// and browser mode. The page calls `window.zevrun.call(name, ...args)`; the
// call travels as {"id": N, "method": name, "params": [args]} and is settled by
// {"id": N, "result": value} or {"id": N, "error": "text"}. Events travel as
// {"event": name, "payload": value}.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "shell/shell.h"

namespace shell {

// The shell's own operations, reached through the same object as the bound
// ones. Their names cannot clash with the back end's (no dots there).
inline constexpr std::string_view kMinimiseOperation = "shell.Minimise";
inline constexpr std::string_view kQuitOperation = "shell.Quit";
inline constexpr std::string_view kOpenURLOperation = "shell.OpenURL";
inline constexpr std::string_view kStartDragOperation = "shell.StartDrag";

class Bridge {
public:
    // `operations`: the back end's bound operations and the shell's own.
    explicit Bridge(std::vector<Binding> operations);
    // Waits for the calls still running.
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Runs the operation a call message names on a worker thread, never on
    // the caller's, and hands the reply message to `reply` on that worker.
    // A message that cannot be read, an unknown operation or arguments that
    // are not an array are answered with an error when the message has an
    // id; without one there is nobody to answer and it is dropped.
    void Dispatch(std::string message, std::function<void(std::string reply)> reply);

    // Reads one call message and runs its operation on the calling thread;
    // the reply message, or "" when the message is dropped (as Dispatch would).
    std::string Answer(std::string_view message);

    // Runs one operation on the calling thread (browser mode answers each
    // request on its own connection thread).
    core::Result<core::json::Value> Call(std::string_view method, const core::json::Value& params);

    static std::string EventMessage(std::string_view event, const core::json::Value& payload);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace shell
