// The Linux desktop shell: a GTK 3 window holding a WebKitGTK web view.
//
// Threads. GTK and WebKit are touched only on the thread that called Run (the
// UI thread). Everything else reaches them through Shell::Post, the one path
// onto that thread: a queue drained by an idle callback. Bound operations run
// on the bridge's workers, and the lifecycle hooks run in order on a hook
// thread of their own, so that neither can stall the window and a hook that
// waits for a worker which in turn asks the window something cannot deadlock:
// the UI thread is never the one waiting. Once the window is gone, queued and
// later tasks run at once without it and queries answer from the last known
// geometry.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/context.h"
#include "shell/bridge.h"
#include "shell/desktop_common.h"
#include "shell/desktop_module_linux.h"
#include "shell/instance_lock_linux.h"
#include "shell/main_window_linux.h"
#include "shell/open_url.h"
#include "shell/page_files.h"
#include "shell/shell.h"

namespace shell {
namespace {

constexpr char kScheme[] = "zevrun";
constexpr std::string_view kOrigin = "zevrun://app";
constexpr char kStartPage[] = "zevrun://app/index.html";
constexpr char kMessageChannel[] = "zevrun";
// The size of a first start, when no size was saved.
constexpr int kDefaultWidth = 419;
constexpr int kDefaultHeight = 538;
// How long a second launch waits for the running instance to answer.
constexpr auto kInstanceAnswerLimit = std::chrono::seconds(5);

// The WebKit end of the bridge, run right after the common bridge script: calls
// go out through the "zevrun" message handler as JSON text; replies and events
// come back through __zevrunReceive, which the shell evaluates in the page.
constexpr std::string_view kTransportScript = R"js((() => {
  "use strict";
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zevrun;
  if (!channel || typeof window.__zevrunInstall !== "function") return;
  let nextID = 1;
  const pending = new Map();
  let deliver = null;
  Object.defineProperty(window, "__zevrunReceive", {
    value(message) {
      if (message === null || typeof message !== "object") return;
      if (typeof message.event === "string") {
        if (deliver) deliver(message.event, message.payload);
        return;
      }
      const waiting = pending.get(message.id);
      if (!waiting) return;
      pending.delete(message.id);
      if (Object.prototype.hasOwnProperty.call(message, "error")) waiting.reject(new Error(String(message.error)));
      else waiting.resolve(message.result);
    },
  });
  window.__zevrunInstall({
    call(method, params) {
      return new Promise((resolve, reject) => {
        const id = nextID++;
        pending.set(id, { resolve, reject });
        channel.postMessage(JSON.stringify({ id, method, params }));
      });
    },
    listen(onEvent) {
      deliver = onEvent;
    },
  });
})();
)js";

// Only documents of the app's own origin may live in the web view or reach
// the bridge. WebKit hands URIs over with the scheme lower-cased; a host in
// another case is refused, which is the safe side.
bool IsAppURI(const char* uri) {
    if (uri == nullptr) return false;
    std::string_view u(uri);
    return u == kOrigin || (u.starts_with(kOrigin) && u[kOrigin.size()] == '/');
}

template <class T>
struct GObjectUnref {
    void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

// The last mouse button press on the web view, which a window drag continues.
struct Press {
    guint Button = 0;
    double RootX = 0;
    double RootY = 0;
    guint32 Time = 0;
    bool Down = false;
};

class Shell;

// Everything that lives on the UI thread, owned by Run's frame.
struct Ui {
    const Program* program = nullptr;
    std::span<const PageFile> files;
    std::shared_ptr<Shell> shell;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    GMainLoop* loop = nullptr;
    std::unique_ptr<Bridge> bridge;
    std::unique_ptr<HookThread> hooks;
    std::optional<InstanceLock> lock;
    Press press;
    bool closing = false;
};

void RequestClose(Ui& ui);

class Shell final : public Window {
public:
    using Task = std::function<void(Ui* ui)>;  // ui is null once the window is gone

    Shell() : uiThread_(std::this_thread::get_id()) {}

    // The one way onto the UI thread. On the UI thread itself the task runs
    // at once, so window operations called from there never wait on themselves.
    void Post(Task task) {
        if (std::this_thread::get_id() == uiThread_) {
            task(ui_);
            return;
        }
        std::unique_lock lock(mu_);
        if (!open_) {
            lock.unlock();
            task(nullptr);
            return;
        }
        queue_.push_back(std::move(task));
        if (idle_ == 0) {
            idle_ = g_idle_add_full(G_PRIORITY_DEFAULT, &Shell::DrainThunk, this, nullptr);
        }
    }

    // UI thread: the window is ready to take tasks.
    void Attach(Ui* ui) { ui_ = ui; }

    // UI thread: the window is gone. Tasks still queued run without it.
    void Detach() {
        ui_ = nullptr;
        std::deque<Task> left;
        {
            std::lock_guard lock(mu_);
            open_ = false;
            left.swap(queue_);
            if (idle_ != 0) g_source_remove(idle_);
            idle_ = 0;
        }
        for (auto& task : left) task(nullptr);
    }

    void RememberGeometry(Point p, Size s) {
        std::lock_guard lock(geometryMu_);
        position_ = p;
        size_ = s;
    }

    // Delivers one bridge message (a reply or an event) to the page.
    void Deliver(std::string message) {
        Post([message = std::move(message)](Ui* ui) {
            if (ui == nullptr || !IsAppURI(webkit_web_view_get_uri(ui->view))) return;
            std::string script = "window.__zevrunReceive && window.__zevrunReceive(" + message + ");";
            webkit_web_view_evaluate_javascript(ui->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        });
    }

    void Emit(std::string_view event, const core::json::Value& payload) override {
        Deliver(Bridge::EventMessage(event, payload));
    }

    void Show() override {
        Post([](Ui* ui) {
            if (ui == nullptr) return;
            gtk_widget_show(ui->window);
            gtk_window_present(GTK_WINDOW(ui->window));
        });
    }
    void Unminimise() override {
        Post([](Ui* ui) {
            if (ui != nullptr) gtk_window_deiconify(GTK_WINDOW(ui->window));
        });
    }
    void Minimise() override {
        Post([](Ui* ui) {
            if (ui != nullptr) gtk_window_iconify(GTK_WINDOW(ui->window));
        });
    }
    void SetAlwaysOnTop(bool on) override {
        Post([on](Ui* ui) {
            if (ui != nullptr) gtk_window_set_keep_above(GTK_WINDOW(ui->window), on);
        });
    }
    void SetPosition(Point p) override {
        Post([p](Ui* ui) {
            if (ui != nullptr) gtk_window_move(GTK_WINDOW(ui->window), p.X, p.Y);
        });
    }
    void SetMinSize(Size s) override {
        Post([s](Ui* ui) {
            if (ui == nullptr) return;
            GdkGeometry hints{};
            hints.min_width = s.Width;
            hints.min_height = s.Height;
            bool lift = s.Width <= 0 && s.Height <= 0;
            gtk_window_set_geometry_hints(GTK_WINDOW(ui->window), nullptr, &hints,
                                          lift ? GdkWindowHints(0) : GDK_HINT_MIN_SIZE);
        });
    }
    void Quit() override {
        Post([](Ui* ui) {
            if (ui != nullptr) RequestClose(*ui);
        });
    }

    Point Position() override { return Geometry().first; }
    Size GetSize() override { return Geometry().second; }

    core::Status OpenURL(std::string_view url) override {
        if (auto ok = CheckWebLink(url); !ok) return ok;
        std::string link(url);
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(link.c_str(), nullptr, &error)) {
            std::string text = "open \"" + link + "\": " + (error != nullptr ? error->message : "no browser");
            g_clear_error(&error);
            return core::Fail(std::move(text));
        }
        return {};
    }

    // Continues the last button press on the web view as a window move.
    void StartDrag() {
        Post([](Ui* ui) {
            if (ui == nullptr || !ui->press.Down) return;
            // The window manager takes the pointer; the release never reaches us.
            ui->press.Down = false;
            gtk_window_begin_move_drag(GTK_WINDOW(ui->window), static_cast<gint>(ui->press.Button),
                                       static_cast<gint>(ui->press.RootX), static_cast<gint>(ui->press.RootY),
                                       ui->press.Time);
        });
    }

private:
    // The window's position and size read on the UI thread; the last known
    // ones once the window is gone.
    std::pair<Point, Size> Geometry() {
        struct Slot {
            std::mutex mu;
            std::condition_variable done;
            bool ready = false;
        };
        auto slot = std::make_shared<Slot>();
        Post([this, slot](Ui* ui) {
            if (ui != nullptr) {
                Point p;
                Size s;
                gtk_window_get_position(GTK_WINDOW(ui->window), &p.X, &p.Y);
                gtk_window_get_size(GTK_WINDOW(ui->window), &s.Width, &s.Height);
                RememberGeometry(p, s);
            }
            std::lock_guard lock(slot->mu);
            slot->ready = true;
            slot->done.notify_all();
        });
        {
            std::unique_lock lock(slot->mu);
            slot->done.wait(lock, [&] { return slot->ready; });
        }
        std::lock_guard lock(geometryMu_);
        return {position_, size_};
    }

    static gboolean DrainThunk(gpointer self) {
        static_cast<Shell*>(self)->Drain();
        return G_SOURCE_REMOVE;
    }
    void Drain() {
        std::deque<Task> tasks;
        {
            std::lock_guard lock(mu_);
            tasks.swap(queue_);
            idle_ = 0;
        }
        // ui_ is read per task: a task may close the window under the next ones.
        for (auto& task : tasks) task(ui_);
    }

    const std::thread::id uiThread_;
    Ui* ui_ = nullptr;  // UI thread only

    std::mutex mu_;  // guards the three below
    std::deque<Task> queue_;
    guint idle_ = 0;
    bool open_ = true;

    std::mutex geometryMu_;  // guards the two below
    Point position_;
    Size size_;
};

// The shell whose window is open, for PostToMainWindow.
std::mutex runningMu;
std::weak_ptr<Shell> running;  // guarded by runningMu

void RequestClose(Ui& ui) {
    if (ui.closing) return;
    ui.closing = true;
    ui.hooks->Post([&ui, shell = ui.shell] {
        if (ui.program->Hooks.Shutdown) ui.program->Hooks.Shutdown(shell);
        shell->Post([](Ui* u) {
            if (u == nullptr) return;
            gtk_widget_destroy(u->window);
            u->window = nullptr;
            u->view = nullptr;
            u->shell->Detach();
            g_main_loop_quit(u->loop);
        });
    });
}

// --- Page files from the custom scheme -------------------------------------

const PageFile* FindFile(std::span<const PageFile> files, std::string_view path) {
    for (const auto& f : files) {
        if (f.Path == path) return &f;
    }
    return nullptr;
}

void FinishWith(WebKitURISchemeRequest* request, guint status, std::string_view mime, std::string_view body) {
    GObjectPtr<GInputStream> stream(
        g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    // WebKit takes the bare type here ("text/javascript; charset=utf-8" would
    // not count as a script); the parameters travel in the header.
    std::string full(mime);
    std::string bare = full.substr(0, full.find(';'));
    bare.erase(bare.find_last_not_of(' ') + 1);
    webkit_uri_scheme_response_set_content_type(response.get(), bare.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", full.c_str());
    std::string csp(ContentSecurityPolicy());
    soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
    auto* ui = static_cast<Ui*>(data);
    if (!IsAppURI(webkit_uri_scheme_request_get_uri(request))) {
        FinishWith(request, 404, "text/plain", "not found");
        return;
    }
    GCharPtr decoded(g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr));
    std::string_view path = decoded ? std::string_view(decoded.get()) : std::string_view();
    while (path.starts_with('/')) path.remove_prefix(1);
    if (path.empty()) path = "index.html";
    const PageFile* file = decoded ? FindFile(ui->files, path) : nullptr;
    if (file == nullptr) {
        FinishWith(request, 404, "text/plain", "not found");
        return;
    }
    FinishWith(request, 200, file->MimeType, file->Data);
}

// --- Web view signals --------------------------------------------------------

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            if (IsAppURI(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))) {
                webkit_policy_decision_use(decision);
            } else {
                // The page opens outside links through openURL, never in place.
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;  // responses: WebKit's own choice
    }
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* ui = static_cast<Ui*>(data);
    if (event != WEBKIT_LOAD_FINISHED || ui->closing || !IsAppURI(webkit_web_view_get_uri(view))) return;
    ui->hooks->Post([ui, shell = ui->shell] {
        if (ui->program->Hooks.DomReady) ui->program->Hooks.DomReady(shell);
    });
}

// A page that lost its web process would stay blank: load it again.
void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    webkit_web_view_load_uri(view, kStartPage);
}

gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;  // the page has its own menu
}

gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* ui = static_cast<Ui*>(data);
    if (event->type == GDK_BUTTON_PRESS) {
        ui->press = Press{event->button, event->x_root, event->y_root, event->time, true};
    }
    return FALSE;
}

gboolean OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* ui = static_cast<Ui*>(data);
    if (event->button == ui->press.Button) ui->press.Down = false;
    return FALSE;
}

// No pinch zoom: touchpad pinches (Wayland; X11 delivers none to GTK 3) are
// stopped before WebKit's own handler turns them into page zoom.
gboolean OnViewEvent(GtkWidget*, GdkEvent* event, gpointer) {
    return event->type == GDK_TOUCHPAD_PINCH ? TRUE : FALSE;
}

void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* ui = static_cast<Ui*>(data);
    // Only the app's own page may reach the bridge. Navigation to any other
    // origin is refused, so this holds the page that sent the message.
    if (ui->view == nullptr || !IsAppURI(webkit_web_view_get_uri(ui->view))) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    GCharPtr text(jsc_value_to_string(value));
    ui->bridge->Dispatch(std::string(text.get()),
                         [shell = ui->shell](std::string reply) { shell->Deliver(std::move(reply)); });
}

// --- Window signals -------------------------------------------------------------

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    RequestClose(*static_cast<Ui*>(data));
    return TRUE;  // the window goes once the shut-down hook has run
}

gboolean OnConfigure(GtkWidget* window, GdkEvent*, gpointer data) {
    auto* ui = static_cast<Ui*>(data);
    Point p;
    Size s;
    gtk_window_get_position(GTK_WINDOW(window), &p.X, &p.Y);
    gtk_window_get_size(GTK_WINDOW(window), &s.Width, &s.Height);
    ui->shell->RememberGeometry(p, s);
    return FALSE;
}

gboolean OnTerminationSignal(gpointer data) {
    RequestClose(*static_cast<Ui*>(data));
    return G_SOURCE_CONTINUE;
}

gboolean OnInstanceSocket(gint, GIOCondition, gpointer data) {
    auto* ui = static_cast<Ui*>(data);
    if (ui->lock->AcceptOne() && !ui->closing) {
        ui->hooks->Post([ui] {
            if (ui->program->Hooks.SecondInstance) ui->program->Hooks.SecondInstance();
        });
    }
    return G_SOURCE_CONTINUE;
}

// --- Building the window --------------------------------------------------------

std::string CssColour(RGBA c) {
    // std::to_string of a real follows the locale ("0,5" under a comma locale).
    return "rgba(" + std::to_string(c.R) + "," + std::to_string(c.G) + "," + std::to_string(c.B) + "," +
           core::json::FormatReal(c.A / 255.0).value_or("1") + ")";
}

void BuildWindow(Ui& ui) {
    const WindowOptions& o = ui.program->Options;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    ui.window = GTK_WIDGET(window);
    gtk_window_set_title(window, o.Title.c_str());
    gtk_window_set_default_size(window, o.Width > 0 ? o.Width : kDefaultWidth, o.Height > 0 ? o.Height : kDefaultHeight);
    gtk_window_set_resizable(window, o.Resizable);
    gtk_window_set_decorated(window, !o.Frameless);
    gtk_window_set_keep_above(window, o.AlwaysOnTop);
    if (o.MinWidth > 0 || o.MinHeight > 0) {
        GdkGeometry hints{};
        hints.min_width = o.MinWidth;
        hints.min_height = o.MinHeight;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    GdkVisual* rgba = o.Transparent ? gdk_screen_get_rgba_visual(gtk_widget_get_screen(ui.window)) : nullptr;
    if (rgba != nullptr) {
        gtk_widget_set_visual(ui.window, rgba);
        gtk_widget_set_app_paintable(ui.window, TRUE);
    } else {
        GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
        std::string rule = "window { background-color: " + CssColour(o.Background) + "; }";
        gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(ui.window), GTK_STYLE_PROVIDER(css.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    g_signal_connect(window, "delete-event", G_CALLBACK(OnDelete), &ui);
    g_signal_connect(window, "configure-event", G_CALLBACK(OnConfigure), &ui);

    GObjectPtr<WebKitWebContext> context(webkit_web_context_new());
    webkit_web_context_register_uri_scheme(context.get(), kScheme, OnSchemeRequest, &ui, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    const char* const allow[] = {"zevrun://app/*", nullptr};
    for (std::string_view source : {BridgeScript(), kTransportScript}) {
        std::string text(source);
        WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content.get(), script);
        webkit_user_script_unref(script);
    }
    g_signal_connect(content.get(), "script-message-received::zevrun", G_CALLBACK(OnScriptMessage), &ui);
    webkit_user_content_manager_register_script_message_handler(content.get(), kMessageChannel);

    WebKitSettings* settings = webkit_settings_new();
    // Debug builds keep the inspector and write the page's console to standard output.
#ifdef NDEBUG
    constexpr gboolean kDebugBuild = FALSE;
#else
    constexpr gboolean kDebugBuild = TRUE;
#endif
    webkit_settings_set_enable_developer_extras(settings, kDebugBuild);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, kDebugBuild);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

    ui.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                                           content.get(), "settings", settings, nullptr));
    g_object_unref(settings);
    GdkRGBA background{0, 0, 0, 0};
    if (rgba == nullptr) {
        background = GdkRGBA{o.Background.R / 255.0, o.Background.G / 255.0, o.Background.B / 255.0,
                             o.Background.A / 255.0};
    }
    webkit_web_view_set_background_color(ui.view, &background);
    webkit_web_view_set_zoom_level(ui.view, o.Zoom > 0 ? o.Zoom : 1.0);

    g_signal_connect(ui.view, "decide-policy", G_CALLBACK(OnDecidePolicy), &ui);
    g_signal_connect(ui.view, "load-changed", G_CALLBACK(OnLoadChanged), &ui);
    g_signal_connect(ui.view, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), &ui);
    g_signal_connect(ui.view, "context-menu", G_CALLBACK(OnContextMenu), &ui);
    g_signal_connect(ui.view, "button-press-event", G_CALLBACK(OnButtonPress), &ui);
    g_signal_connect(ui.view, "button-release-event", G_CALLBACK(OnButtonRelease), &ui);
    g_signal_connect(ui.view, "event", G_CALLBACK(OnViewEvent), &ui);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(ui.view));
}

std::string DisplayName() {
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && *display != '\0') return display;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland != nullptr && *wayland != '\0') return wayland;
    return "no DISPLAY is set";
}

}  // namespace

void PostToMainWindow(std::function<void(GtkWindow* window)> task) {
    std::shared_ptr<Shell> shell;
    {
        std::lock_guard lock(runningMu);
        shell = running.lock();
    }
    if (!shell) {
        task(nullptr);
        return;
    }
    shell->Post([task = std::move(task)](Ui* ui) {
        task(ui != nullptr && ui->window != nullptr ? GTK_WINDOW(ui->window) : nullptr);
    });
}

core::Status RunDesktopWindow(Program program) {
    Ui ui;
    ui.program = &program;
    ui.files = program.Files.empty() ? PageFiles() : std::span<const PageFile>(program.Files);

    if (!program.Options.SingleInstanceID.empty()) {
        auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), kInstanceAnswerLimit);
        auto lock = InstanceLock::Acquire(ctx, program.Options.SingleInstanceID);
        if (!lock) return core::FailWrap("single instance", lock.error());
        if (lock->GetRole() == InstanceLock::Role::Secondary) return {};
        ui.lock.emplace(std::move(*lock));
    }

    // Keeping above other windows and placing the window need X11; Wayland
    // compositors ignore both, so XWayland is preferred where it exists.
    gdk_set_allowed_backends("x11,*");
    g_set_prgname("zevrun");
    if (!gtk_init_check(nullptr, nullptr)) return core::Fail("cannot open display: " + DisplayName());
    // GTK takes the whole locale from the environment; numbers the program
    // writes (prompts, JSON, CSS, headers) keep the "C" form regardless.
    std::setlocale(LC_NUMERIC, "C");

    ui.shell = std::make_shared<Shell>();
    std::vector<Binding> operations = program.Bindings;
    for (auto& op : ShellOperations(ui.shell, [shell = ui.shell] { shell->StartDrag(); })) {
        operations.push_back(std::move(op));
    }
    ui.bridge = std::make_unique<Bridge>(std::move(operations));
    ui.hooks = std::make_unique<HookThread>();
    ui.loop = g_main_loop_new(nullptr, FALSE);

    BuildWindow(ui);
    ui.shell->Attach(&ui);
    {
        std::lock_guard lock(runningMu);
        running = ui.shell;
    }

    std::vector<guint> sources;
    sources.push_back(g_unix_signal_add(SIGTERM, OnTerminationSignal, &ui));
    sources.push_back(g_unix_signal_add(SIGINT, OnTerminationSignal, &ui));
    if (ui.lock && ui.lock->Listening() >= 0) {
        sources.push_back(g_unix_fd_add(ui.lock->Listening(), G_IO_IN, OnInstanceSocket, &ui));
    }

    gtk_widget_show_all(ui.window);
    ui.hooks->Post([&ui, shell = ui.shell] {
        if (ui.program->Hooks.Startup) ui.program->Hooks.Startup(shell);
        shell->Post([](Ui* u) {
            if (u != nullptr && !u->closing) webkit_web_view_load_uri(u->view, kStartPage);
        });
    });

    g_main_loop_run(ui.loop);

    for (guint id : sources) g_source_remove(id);
    ui.shell->Detach();  // already done unless the loop ended some other way
    ui.bridge.reset();   // waits for calls still running; they answer without the window
    ui.hooks.reset();
    if (ui.window != nullptr) gtk_widget_destroy(ui.window);
    g_main_loop_unref(ui.loop);
    // Let WebKit finish tearing down the page before the caller goes on.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return {};
}

}  // namespace shell
