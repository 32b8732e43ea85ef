// Runs the app's controller, with its real compact window manager, in the real
// desktop shell, for tests/windowmode/compact_desktop_test.sh. Only the page
// differs from the app's: a small one that shows a round button while compact
// and reports to standard output, one line each:
//   PAGE ready                      the page has subscribed to the events
//   PAGE compact-mode true|false    the page received "zevrun:compact-mode"
//   PAGE restore | PAGE drag        the page asked for RestoreWindow / StartCompactDrag
//   RUN ok | RUN error <text>       the shell returned
// The settings are the app's own (XDG_CONFIG_HOME), so the window opens where
// and as large as they say, and closing it saves its bounds there.

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <unistd.h>

#include "app/app.h"
#include "config/store.h"

namespace {

std::mutex outputMu;
void Say(const std::string& line) {
    std::lock_guard lock(outputMu);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

constexpr std::string_view kIndex = R"html(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<title>Zevrun</title>
<link rel="stylesheet" href="page.css">
<script src="page.js"></script>
</head>
<body>
<div id="full">full window</div>
<div id="button"></div>
</body>
</html>
)html";

constexpr std::string_view kStyle = R"css(html, body { margin: 0; height: 100%; background: #19191f; color: #fff; font: 12px sans-serif; }
#button { display: none; width: 72px; height: 72px; margin: 5px; border-radius: 50%; background: #6a5cff; }
body.compact { background: transparent; }
body.compact #button { display: block; }
body.compact #full { display: none; }
)css";

// As the app's page behaves: a press on the button that moves more than 3 px
// drags it, one that does not is a click that restores the window.
constexpr std::string_view kScript = R"js("use strict";
const say = (text) => zevrun.call("Report", text);
zevrun.on("zevrun:compact-mode", (on) => {
  document.body.classList.toggle("compact", on === true);
  say("compact-mode " + JSON.stringify(on));
});
let press = null;
window.addEventListener("pointerdown", (e) => {
  if (!document.body.classList.contains("compact")) return;
  press = { x: e.screenX, y: e.screenY, dragging: false };
});
window.addEventListener("pointermove", (e) => {
  if (!press || press.dragging) return;
  if (Math.abs(e.screenX - press.x) > 3 || Math.abs(e.screenY - press.y) > 3) {
    press.dragging = true;
    say("drag");
    zevrun.call("StartCompactDrag");
  }
});
window.addEventListener("pointerup", () => {
  const p = press;
  press = null;
  if (!p || p.dragging) return;
  say("restore");
  zevrun.call("RestoreWindow");
});
zevrun.ready.then(() => say("ready"));
)js";

}  // namespace

int main() {
    auto store = config::NewStore();
    if (!store) {
        Say("RUN error " + store.error().Text());
        return 1;
    }
    const config::Config settings = (*store)->Get();
    auto controller = app::App::New(std::shared_ptr<config::Store>(std::move(*store)));
    shell::Program program = app::NewProgram(controller, settings);
    // A lock of its own, so that a zevrun running on the same machine does
    // not turn the harness into a second launch.
    program.Options.SingleInstanceID = "compact-harness-" + std::to_string(getpid());
    program.Files = {
        {"index.html", "text/html; charset=utf-8", kIndex},
        {"page.css", "text/css", kStyle},
        {"page.js", "text/javascript; charset=utf-8", kScript},
    };
    program.Bindings.push_back({"Report", [](const core::json::Value& a) -> core::Result<core::json::Value> {
                                    Say("PAGE " + a.at(0).get<std::string>());
                                    return core::json::Value();
                                }});
    auto ran = shell::Run(std::move(program));
    Say(ran ? std::string("RUN ok") : "RUN error " + ran.error().Text());
    return ran ? 0 : 1;
}
