#pragma once

// The desktop shell: one native window holding a web view that shows the
// built-in page, with the back end's operations bound to it. The desktop
// implementation is per OS (GTK + WebKitGTK on Linux); browser mode serves the
// same page and operations to a browser on 127.0.0.1 (browser.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "shell/page_files.h"

namespace shell {

struct Point {
    int X = 0;
    int Y = 0;
};

struct Size {
    int Width = 0;
    int Height = 0;
};

struct RGBA {
    std::uint8_t R = 0;
    std::uint8_t G = 0;
    std::uint8_t B = 0;
    std::uint8_t A = 255;
};

struct WindowOptions {
    std::string Title;
    int Width = 0;
    int Height = 0;
    int MinWidth = 0;
    int MinHeight = 0;
    bool Resizable = false;
    bool Frameless = true;
    bool AlwaysOnTop = true;
    // Translucent window and transparent web view, so the page's rounded
    // corners and shadows show the desktop behind them.
    bool Transparent = true;
    RGBA Background{25, 25, 31, 255};
    double Zoom = 0.9;
    // Launches with the same id share one window: a second launch opens none
    // and the running one gets Hooks::SecondInstance.
    std::string SingleInstanceID;
};

// What the back end uses of the running shell. Every member may be called
// from any thread, including during the shut-down hook. In browser mode the
// window operations are harmless no-ops.
class Window {
public:
    virtual ~Window() = default;

    // Sends a named event with one JSON payload to the page.
    virtual void Emit(std::string_view event, const core::json::Value& payload) = 0;

    virtual void Show() = 0;
    virtual void Unminimise() = 0;
    virtual void SetAlwaysOnTop(bool on) = 0;
    // Screen coordinates of the window's top-left corner, frame included:
    // a position read at shut-down and set at the next start puts the window
    // back where it was.
    virtual void SetPosition(Point p) = 0;
    virtual Point Position() = 0;
    virtual Size GetSize() = 0;
    // 0 x 0 lifts the limit.
    virtual void SetMinSize(Size s) = 0;
    virtual void Minimise() = 0;
    // Closes the window; the shut-down hook runs and Run returns.
    virtual void Quit() = 0;
    // Only http and https URLs are handed to the default browser.
    virtual core::Status OpenURL(std::string_view url) = 0;
};

// A bound operation: its arguments are the page's call arguments as a JSON
// array; its result is the JSON answer (null for none) or an error whose text
// rejects the page's call. Operations run on worker threads, several at once.
using Operation = std::function<core::Result<core::json::Value>(const core::json::Value& args)>;

struct Binding {
    std::string Name;
    Operation Call;
};

struct Hooks {
    // Before the page loads; the window stays valid until Run returns.
    std::function<void(std::shared_ptr<Window>)> Startup;
    // Each time the page has loaded (again after a reload).
    std::function<void(std::shared_ptr<Window>)> DomReady;
    // When the window closes; window operations still answer.
    std::function<void(std::shared_ptr<Window>)> Shutdown;
    // In the running instance, when another launch with the same id starts.
    std::function<void()> SecondInstance;
};

struct Program {
    WindowOptions Options;
    // The site's files; empty serves the built-in page (tests serve their own).
    std::vector<PageFile> Files;
    std::vector<Binding> Bindings;
    shell::Hooks Hooks;
};

// Shows the window and returns once it has closed (the shut-down hook has
// run by then). A second launch returns at once with success. An error when
// the shell cannot run at all.
core::Status Run(Program program);

}  // namespace shell
