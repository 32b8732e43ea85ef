// A small program that serves the built-in page in browser mode with test
// operations, for the browser tests (tests/shell/browser/run.sh). The first
// line it prints is the page's address.
//   zevrun_browser_harness [--port N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.h"
#include "shell/browser.h"

namespace {

using core::json::Value;

// Guards window, which the Startup hook sets on the shell's side and EmitSoon reads on a request's
// thread; main clears it only after RunBrowser has returned.
std::mutex windowMu;
std::shared_ptr<shell::Window> window;
std::mutex emittersMu;
// Threads started by EmitSoon, kept so that main can join them all after RunBrowser returns;
// emittersMu guards the vector because EmitSoon may append while main joins.
std::vector<std::thread> emitters;
std::mutex notesMu;
// Texts from Note, in order of arrival; they only grow during a run, and Notes answers with a copy
// taken under notesMu.
std::vector<std::string> notes;

// Builds the test operations; each receives the call's JSON argument array and answers with a
// value or a core::Fail error.
std::vector<shell::Binding> Bindings() {
    return {
        // Echo(...args) -> args
        {"Echo", [](const Value& args) -> core::Result<Value> { return args; }},
        // Fail(text) -> rejected with text
        {"Fail",
         [](const Value& args) -> core::Result<Value> {
             // A string first argument becomes the error text; anything else, for example Fail(42)
             // or Fail(), gives "asked to fail".
             return core::Fail(!args.empty() && args[0].is_string() ? args[0].get<std::string>() : "asked to fail");
         }},
        // Slow(ms, value) -> value after ms
        {"Slow",
         [](const Value& args) -> core::Result<Value> {
             // A missing or non-integer first argument means 500 ms; the clamp keeps the sleep
             // within 0 to 10 s, so Slow(60000) waits 10 s and Slow(-5) answers at once.
             int ms = !args.empty() && args[0].is_number_integer() ? args[0].get<int>() : 500;
             std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(ms, 0, 10000)));
             return args.size() > 1 ? args[1] : Value(nullptr);
         }},
        // Note(text) -> null, and Notes() -> every text noted so far: shows
        // whether a request reached an operation.
        {"Note",
         [](const Value& args) -> core::Result<Value> {
             // Checked before taking notesMu, so a bad call leaves notes unchanged.
             if (args.empty() || !args[0].is_string()) return core::Fail("Note needs a text");
             std::lock_guard lock(notesMu);
             notes.push_back(args[0].get<std::string>());
             return nullptr;
         }},
        {"Notes",
         [](const Value&) -> core::Result<Value> {
             std::lock_guard lock(notesMu);
             // Starts from an empty array, so Notes() with nothing noted answers [] rather than
             // null.
             Value out = Value::array();
             for (const auto& n : notes) out.push_back(n);
             return out;
         }},
        // EmitSoon(event, payload, ms): emits from a background thread after ms
        {"EmitSoon",
         [](const Value& args) -> core::Result<Value> {
             if (args.empty() || !args[0].is_string()) return core::Fail("EmitSoon needs an event name");
             std::string event = args[0].get<std::string>();
             Value payload = args.size() > 1 ? args[1] : Value(nullptr);
             int ms = args.size() > 2 && args[2].is_number_integer() ? args[2].get<int>() : 100;
             // The window is copied under windowMu, so the emitter thread holds its own reference
             // and needs no lock later; before the Startup hook has run the copy is empty and the
             // call fails.
             std::shared_ptr<shell::Window> target;
             {
                 std::lock_guard lock(windowMu);
                 target = window;
             }
             if (!target) return core::Fail("no window yet");
             std::lock_guard lock(emittersMu);
             // The lambda captures by value because it outlives this call; ms gets the same clamp
             // as Slow and defaults to 100.
             emitters.emplace_back([target, event, payload, ms] {
                 std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(ms, 0, 10000)));
                 target->Emit(event, payload);
             });
             // Answers null at once, before the event is emitted.
             return nullptr;
         }},
    };
}

}  // namespace

int main(int argc, char** argv) {
    shell::BrowserOptions options;
    // Only "--port N" is accepted; anything else, including "--port" with no value, prints the
    // usage and exits with 2. atoi turns a non-number into port 0.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            options.Port = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--port N]\n", argv[0]);
            return 2;
        }
    }
    // Flushing matters when stdout is a pipe, where it is fully buffered: the reader waiting for
    // the address would otherwise block.
    options.Ready = [](const std::string& url) {
        std::printf("%s\n", url.c_str());
        std::fflush(stdout);
    };
    shell::Program program;
    program.Bindings = Bindings();
    program.Hooks.Startup = [](std::shared_ptr<shell::Window> w) {
        std::lock_guard lock(windowMu);
        window = std::move(w);
    };
    // Blocks until browser mode ends.
    auto ran = shell::RunBrowser(std::move(program), options);
    {
        std::lock_guard lock(emittersMu);
        // Every emitter is joined before exit, because destroying a joinable std::thread calls
        // std::terminate; each ends after at most 10 s of sleep plus its Emit.
        for (auto& t : emitters) t.join();
    }
    {
        std::lock_guard lock(windowMu);
        // Drops the harness's own reference to the window once no emitter can still be running.
        window.reset();
    }
    if (!ran) {
        std::fprintf(stderr, "%s\n", ran.error().Text().c_str());
        return 1;
    }
    return 0;
}
