#pragma once

// Browser mode: the page and the bound operations served to a browser on
// 127.0.0.1, for machines without a display and for browser tests.
//   GET  /?token=T            the page (and its files)
//   POST /api/<Operation>     JSON array of arguments -> JSON result
//   GET  /api/events          Server-Sent Events
// Every request needs the run's random token; Host and Origin are checked
// against DNS rebinding and cross-site requests.

#include <functional>
#include <string>

#include "core/error.h"
#include "shell/shell.h"

namespace shell {

struct BrowserOptions {
    int Port = 0;  // 0: any free port
    // Called once the server listens, with the page's address including the token.
    std::function<void(const std::string& url)> Ready;
};

// Serves until SIGINT/SIGTERM (Ctrl+C) or the page's quit; runs the hooks as
// the desktop shell does: start-up before the first request, page-ready each
// time index.html has been sent (every load and reload, from any browser
// tab), shut-down before returning. Requests still running then are waited
// for; open event streams end at once.
core::Status RunBrowser(Program program, BrowserOptions options);

}  // namespace shell
