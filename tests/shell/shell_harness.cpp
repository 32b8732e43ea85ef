// Runs the desktop shell with a small test page and a few test operations, for
// tests/shell/desktop_test.sh. Everything worth checking is printed to
// standard output, one line each:
//   HOOK <name> [details]          a lifecycle hook ran
//   REPORT <check> pass|fail <why> the page's verdict on one check
//   PAGE done                      the page has run all its checks
//   RUN ok | RUN error <text>      shell::Run returned
// Usage: zevrun_shell_harness --title T --width W --height H [--id ID]
//                             [--page checks|idle|quit|builtin] [--elsewhere URL]
// --page builtin: the built-in page instead of the test page; its calls of
//   GetAppInfo and GetSettings are printed as "CALLED <name>".
// --elsewhere: a page of another origin that the page tries to navigate to.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.h"

namespace {

using core::json::Value;

// One lock for all output, so lines from hooks, operation threads and emitter threads never
// interleave; each line is flushed at once so the reading script sees it even through a pipe.
std::mutex outputMu;
void Say(const std::string& line) {
    std::lock_guard lock(outputMu);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// mode.js loads before checks.js, so harnessMode and elsewhere exist when the checks start.
constexpr std::string_view kIndex = R"html(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<title>harness page</title>
<link rel="stylesheet" href="page.css">
<script src="mode.js"></script>
<script src="checks.js"></script>
</head>
<body>
<header id="bar" data-drag-region>
  drag here <button data-no-drag id="button">button</button>
</header>
<main id="log"></main>
</body>
</html>
)html";

// With the 60 px header, the absolutely placed button sits at fixed coordinates, 200 to 300 px
// across and 10 to 50 px down, inside the header.
constexpr std::string_view kStyle = R"css(body { margin: 0; background: #202028; color: #fff; font: 12px sans-serif; }
header { height: 60px; background: #303040; }
button { position: absolute; left: 200px; top: 10px; width: 100px; height: 40px; }
)css";

// The page's checks, each reported through "Report". mode.js chooses: "checks"
// runs them all, "idle" only reports that the bridge is there (for launches
// that test the window itself), "quit" minimises and then quits.
constexpr std::string_view kChecks = R"js("use strict";
const bridgeBeforePage = typeof window.zevrun === "object" && typeof window.zevrun.call === "function";
const report = (name, ok, detail) => zevrun.call("Report", name, !!ok, String(detail === undefined ? "" : detail));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const within = (promise, ms) => Promise.race([promise, sleep(ms).then(() => { throw new Error("timed out"); })]);

async function check(name, body) {
  try {
    const [ok, detail] = await body();
    await report(name, ok, detail);
  } catch (e) {
    await report(name, false, "threw " + (e && e.message));
  }
}

async function rejection(promise) {
  try {
    const value = await promise;
    return { resolved: JSON.stringify(value) };
  } catch (e) {
    return { error: e };
  }
}

async function checks() {
  await check("bridge-before-page-scripts", async () => [bridgeBeforePage, typeof window.zevrun]);

  await check("call-resolves", async () => {
    const r = await zevrun.call("Echo", 1, "two", { three: [3] }, null);
    const text = JSON.stringify(r);
    return [text === '[1,"two",{"three":[3]},null]', text];
  });

  await check("call-rejects-with-text", async () => {
    const r = await rejection(zevrun.call("Fail"));
    return [r.error instanceof Error && r.error.message === "operation failed: on purpose", r.error ? r.error.message : r.resolved];
  });

  await check("unknown-operation-rejects", async () => {
    const r = await rejection(zevrun.call("NoSuchOperation"));
    return [r.error instanceof Error && r.error.message !== "", r.error ? r.error.message : r.resolved];
  });

  await check("overlapping-calls-settle", async () => {
    // Later calls finish first, so replies arrive out of order.
    const calls = [];
    for (let i = 0; i < 20; i++) calls.push(zevrun.call("Sleep", (20 - i) * 20, i));
    const settled = await within(Promise.allSettled(calls), 15000);
    const wrong = settled.filter((r, i) => r.status !== "fulfilled" || r.value !== i);
    return [wrong.length === 0, JSON.stringify(settled.map((r) => r.value))];
  });

  await check("event-from-background-thread", async () => {
    const payload = { n: 42, text: "line\u2028sep </script> \u00fc \"q\"" };
    let seen = 0;
    const got = new Promise((resolve) => {
      const handler = (p) => { seen++; zevrun.off("zevrun:test-event", handler); resolve(p); };
      zevrun.on("zevrun:test-event", handler);
    });
    await zevrun.call("EmitSoon", "zevrun:test-event", payload, 2);
    const p = await within(got, 5000);
    await sleep(300);  // the second emission must find no handler
    return [JSON.stringify(p) === JSON.stringify(payload) && seen === 1, JSON.stringify(p) + " seen " + seen];
  });

  await check("slow-call-blocks-nothing", async () => {
    let slowDone = false;
    const slow = zevrun.call("Sleep", 3000, "slow").then((v) => { slowDone = true; return v; });
    await sleep(100);
    const started = performance.now();
    await within(zevrun.call("Echo", "quick"), 2000);
    const position = await within(zevrun.call("Position"), 2000);
    const took = Math.round(performance.now() - started);
    const answeredFirst = !slowDone;
    const v = await slow;
    return [answeredFirst && v === "slow" && Array.isArray(position), "quick answers in " + took + " ms, slow call pending: " + answeredFirst];
  });

  await check("open-url-refuses-other-schemes", async () => {
    const bad = [];
    for (const url of ["file:///etc/passwd", "javascript:alert(1)", "zevrun://app/index.html", "steam://run/1"]) {
      const r = await rejection(zevrun.openURL(url));
      const want = 'refusing to open "' + url + '": only http and https links are opened';
      if (!(r.error && r.error.message === want)) bad.push(url + " -> " + (r.error ? r.error.message : r.resolved));
    }
    return [bad.length === 0, bad.join("; ")];
  });

  await check("open-url-reaches-the-browser", async () => {
    const r = await rejection(zevrun.openURL("https://example.com/zevrun-harness?q=1"));
    return [!r.error, r.error ? r.error.message : "opened"];
  });

  await check("position-round-trip", async () => {
    const p = await zevrun.call("MoveTo", 123, 145);
    return [p[0] === 123 && p[1] === 145, JSON.stringify(p)];
  });

  await check("navigation-refused", async () => {
    const before = location.href;
    location.href = elsewhere + "navigated";
    window.open(elsewhere + "opened");
    await sleep(1500);
    return [location.href === before, location.href];
  });

  await zevrun.call("Done");
}

async function idle() {
  await check("bridge-before-page-scripts", async () => [bridgeBeforePage, typeof window.zevrun]);
}

// The page's own window operations: minimise, then quit a little later.
async function quit() {
  await check("minimise", async () => [(await zevrun.minimise()) === null, "minimised"]);
  await sleep(3000);
  await zevrun.quit();
}

({ checks, idle, quit })[harnessMode]();
)js";

// The defaults apply to anything not given on the command line; an empty id is passed on as it is.
struct Args {
    std::string title = "Zevrun shell harness";
    int width = 400;
    int height = 600;
    std::string id;
    std::string mode = "checks";
    std::string elsewhere = "http://127.0.0.1:1/";  // a page of another origin
};

// Reads key and value in pairs. An unknown key is skipped together with its value, and a last key
// without a value is ignored. atoi gives 0 for a width or height that is no number.
Args ParseArgs(int argc, char** argv) {
    Args a;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        std::string value = argv[i + 1];
        if (key == "--title") a.title = value;
        else if (key == "--width") a.width = std::atoi(value.c_str());
        else if (key == "--height") a.height = std::atoi(value.c_str());
        else if (key == "--id") a.id = value;
        else if (key == "--page") a.mode = value;
        else if (key == "--elsewhere") a.elsewhere = value;
    }
    return a;
}

// The window, once the start-up hook has handed it over.
std::mutex windowMu;
std::shared_ptr<shell::Window> theWindow;
// Hands out a copy of the pointer, so a caller keeps the window alive even if main resets
// theWindow meanwhile; it is empty until the Startup hook has run.
std::shared_ptr<shell::Window> TheWindow() {
    std::lock_guard lock(windowMu);
    return theWindow;
}

// Points travel as [X, Y], the form that the page's position checks read as p[0] and p[1].
Value PointJSON(shell::Point p) { return Value::array({p.X, p.Y}); }

}  // namespace

int main(int argc, char** argv) {
    Args args = ParseArgs(argc, argv);
    std::mutex threadsMu;
    // EmitSoon appends from operation threads, hence threadsMu; a std::jthread joins when
    // destroyed.
    std::vector<std::jthread> threads;

    shell::Program program;
    program.Options.Title = args.title;
    program.Options.Width = args.width;
    program.Options.Height = args.height;
    program.Options.MinWidth = 342;
    program.Options.MinHeight = 450;
    program.Options.SingleInstanceID = args.id;
    // Appends to program.Bindings through the reference capture, so every op call must come before
    // program is moved into Run.
    auto op = [&](std::string name, shell::Operation call) {
        program.Bindings.push_back({std::move(name), std::move(call)});
    };
    // Encoding both texts as JSON makes them valid JavaScript string literals whatever they hold;
    // --page idle yields const harnessMode = "idle";.
    const std::string modeScript = "const harnessMode = " + *core::json::Encode(Value(args.mode)) +
                                   ";\nconst elsewhere = " + *core::json::Encode(Value(args.elsewhere)) + ";\n";
    if (args.mode == "builtin") {
        // With --page builtin no Files are set and only these two stubs are added before the
        // common ones; each prints its name and answers an empty object. name points at a string
        // literal, so capturing the pointer is enough.
        for (const char* name : {"GetAppInfo", "GetSettings"}) {
            op(name, [name](const Value&) -> core::Result<Value> {
                Say(std::string("CALLED ") + name);
                return Value::object();
            });
        }
    } else {
        program.Files = {
            {"index.html", "text/html; charset=utf-8", kIndex},
            {"mode.js", "text/javascript; charset=utf-8", modeScript},
            {"page.css", "text/css", kStyle},
            {"checks.js", "text/javascript; charset=utf-8", kChecks},
        };
    }

    // Expects [name, ok, detail] and prints, for example, "REPORT call-resolves pass [1,…]".
    op("Report", [](const Value& a) -> core::Result<Value> {
        Say("REPORT " + a.at(0).get<std::string>() + (a.at(1).get<bool>() ? " pass " : " fail ") +
            a.at(2).get<std::string>());
        return Value();
    });
    op("Done", [](const Value&) -> core::Result<Value> {
        Say("PAGE done");
        return Value();
    });
    op("Echo", [](const Value& a) -> core::Result<Value> { return a; });
    op("Fail", [](const Value&) -> core::Result<Value> { return core::Fail("operation failed: on purpose"); });
    // Sleeps on the calling thread; the overlapping-calls check sends 20 of these, from 400 ms
    // down to 20 ms, and expects each to come back with its own second argument.
    op("Sleep", [](const Value& a) -> core::Result<Value> {
        std::this_thread::sleep_for(std::chrono::milliseconds(a.at(0).get<int>()));
        return a.at(1);
    });
    // Emits the event `count` times from a thread of its own, 100 ms apart.
    op("EmitSoon", [&](const Value& a) -> core::Result<Value> {
        std::string event = a.at(0).get<std::string>();
        Value payload = a.at(1);
        int count = a.at(2).get<int>();
        std::lock_guard lock(threadsMu);
        threads.emplace_back([event, payload, count] {
            for (int i = 0; i < count; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                // The window is fetched again for each emission rather than once per thread.
                TheWindow()->Emit(event, payload);
            }
        });
        return Value();
    });
    op("Position", [](const Value&) -> core::Result<Value> { return PointJSON(TheWindow()->Position()); });
    // Moves the window and waits (up to 5 s) until it reports the new place.
    op("MoveTo", [](const Value& a) -> core::Result<Value> {
        // Polls at most 100 times, 50 ms apart (5 s in all), and answers with the last reported
        // position even if it never matched, so the page sees where the window actually is.
        shell::Point want{a.at(0).get<int>(), a.at(1).get<int>()};
        auto window = TheWindow();
        window->SetPosition(want);
        shell::Point got = window->Position();
        for (int i = 0; i < 100 && (got.X != want.X || got.Y != want.Y); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            got = window->Position();
        }
        return PointJSON(got);
    });

    // The window is stored before the line is printed, so once "HOOK Startup" appears, TheWindow()
    // finds it.
    program.Hooks.Startup = [](std::shared_ptr<shell::Window> w) {
        {
            std::lock_guard lock(windowMu);
            theWindow = w;
        }
        Say("HOOK Startup");
    };
    program.Hooks.DomReady = [](std::shared_ptr<shell::Window>) { Say("HOOK DomReady"); };
    program.Hooks.SecondInstance = [] {
        Say("HOOK SecondInstance");
        TheWindow()->Show();
    };
    // Prints the window's last position and size, e.g. "HOOK Shutdown position=10,20
    // size=400x600".
    program.Hooks.Shutdown = [](std::shared_ptr<shell::Window> w) {
        shell::Point p = w->Position();
        shell::Size s = w->GetSize();
        Say("HOOK Shutdown position=" + std::to_string(p.X) + "," + std::to_string(p.Y) +
            " size=" + std::to_string(s.Width) + "x" + std::to_string(s.Height));
    };

    auto status = shell::Run(std::move(program));
    {
        std::lock_guard lock(threadsMu);
        // Clearing joins every emitter thread before theWindow is reset; in the other order an
        // emitter still running would get an empty pointer from TheWindow().
        threads.clear();
    }
    {
        std::lock_guard lock(windowMu);
        theWindow.reset();
    }
    if (!status) {
        // The error text goes out on standard output like every other line, and the exit code
        // becomes 1.
        Say("RUN error " + status.error().Text());
        return 1;
    }
    Say("RUN ok");
    return 0;
}
