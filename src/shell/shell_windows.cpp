// The Windows desktop shell: a Win32 window holding an Edge WebView2 view.
//
// Threads. The window and the web view are touched only on the thread that
// called Run (the UI thread), which is COM apartment-threaded and runs the
// message loop; the runtime calls our handlers there too. Everything else
// reaches them through Shell::Post, the one path onto that thread (a queue
// drained by a hidden message-only window). Bound operations run on the
// bridge's workers and the lifecycle hooks on a hook thread of their own, as
// on Linux. Once the window is gone, queued and later tasks run at once
// without it and queries answer from the last known geometry.
//
// The page is served from https://zevrun.localhost/ by answering the web
// view's resource requests from the built-in files; nothing else may be
// navigated to or opened in a new window, and only messages from that origin
// reach the bridge.

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/context.h"
#include "platform/wide_windows.h"
#include "shell/app_url.h"
#include "shell/bridge.h"
#include "shell/desktop_common.h"
#include "shell/instance_lock_windows.h"
#include "shell/open_url.h"
#include "shell/page_files.h"
#include "shell/shell.h"
#include "shell/ui_queue_windows.h"
#include "shell/webview2_loader_windows.h"
#include "shell/webview2_windows.h"

namespace shell {
namespace {

using platform::win::Narrow;
using platform::win::Widen;
namespace wv = webview2;

constexpr std::string_view kOrigin = "https://zevrun.localhost";
constexpr wchar_t kStartPage[] = L"https://zevrun.localhost/index.html";
constexpr wchar_t kRequestFilter[] = L"https://zevrun.localhost/*";
constexpr wchar_t kWindowClass[] = L"Zevrun.Window";
// The size of a first start, when no size was saved.
constexpr int kDefaultWidth = 419;
constexpr int kDefaultHeight = 538;
// How long a second launch waits for the running instance to answer.
constexpr auto kInstanceAnswerLimit = std::chrono::seconds(5);
// DWMWA_USE_IMMERSIVE_DARK_MODE: a dark frame whatever the system's setting.
constexpr DWORD kDarkModeAttribute = 20;

// The WebView2 end of the bridge, run right after the common bridge script:
// calls go out through chrome.webview.postMessage as JSON text; replies and
// events come back as web messages (already parsed).
constexpr std::string_view kTransportScript = R"js((() => {
  "use strict";
  const webview = window.chrome && window.chrome.webview;
  if (!webview || typeof window.__zevrunInstall !== "function") return;
  if (window.location.origin !== "https://zevrun.localhost") return;
  let nextID = 1;
  const pending = new Map();
  let deliver = null;
  webview.addEventListener("message", (event) => {
    const message = event.data;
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
  });
  window.__zevrunInstall({
    call(method, params) {
      return new Promise((resolve, reject) => {
        const id = nextID++;
        pending.set(id, { resolve, reject });
        webview.postMessage(JSON.stringify({ id, method, params }));
      });
    },
    listen(onEvent) {
      deliver = onEvent;
    },
  });
})();
)js";

// A text the runtime allocated, freed with CoTaskMemFree.
class CoText {
public:
    CoText() = default;
    CoText(const CoText&) = delete;
    CoText& operator=(const CoText&) = delete;
    ~CoText() { CoTaskMemFree(p_); }
    LPWSTR* Out() { return &p_; }
    std::string Utf8() const { return p_ == nullptr ? std::string() : Narrow(p_); }

private:
    LPWSTR p_ = nullptr;
};

std::string HResultText(HRESULT hr) { return platform::win::ErrorText(static_cast<DWORD>(hr)); }

class Shell;

// Everything that lives on the UI thread, owned by Run's frame.
struct Ui {
    const Program* program = nullptr;
    std::span<const PageFile> files;
    std::shared_ptr<Shell> shell;
    HWND window = nullptr;
    HBRUSH background = nullptr;
    wv::Com<wv::ICoreWebView2Environment> environment;
    wv::Com<wv::ICoreWebView2Controller> controller;
    wv::Com<wv::ICoreWebView2> view;
    std::unique_ptr<Bridge> bridge;
    std::unique_ptr<HookThread> hooks;
    std::optional<InstanceLock> lock;
    Size minSize;
    bool started = false;  // the start-up hook has run
    bool closing = false;
    // Why the web view could not start; Run returns it.
    std::optional<core::Error> failure;
};

void RequestClose(Ui& ui);

class Shell final : public Window {
public:
    using Task = std::function<void(Ui* ui)>;  // ui is null once the window is gone

    explicit Shell(std::unique_ptr<UiQueue> queue) : queue_(std::move(queue)) {}

    // The one way onto the UI thread.
    void Post(Task task) {
        queue_->Post([this, task = std::move(task)](bool onUI) { task(onUI ? ui_ : nullptr); });
    }

    // UI thread: the window is ready to take tasks.
    void Attach(Ui* ui) { ui_ = ui; }
    // UI thread: the window is gone. Tasks still queued run without it.
    void Detach() {
        ui_ = nullptr;
        queue_->Close();
    }

    void RememberGeometry(HWND window) {
        RECT r{};
        if (!GetWindowRect(window, &r)) return;
        std::lock_guard lock(geometryMu_);
        position_ = Point{static_cast<int>(r.left), static_cast<int>(r.top)};
        size_ = Size{static_cast<int>(r.right - r.left), static_cast<int>(r.bottom - r.top)};
    }

    // Delivers one bridge message (a reply or an event) to the page.
    void Deliver(std::string message) {
        Post([message = std::move(message)](Ui* ui) {
            if (ui == nullptr || !ui->view) return;
            CoText source;
            if (FAILED(ui->view->get_Source(source.Out())) || !IsUnderOrigin(source.Utf8(), kOrigin)) return;
            ui->view->PostWebMessageAsJson(Widen(message).c_str());
        });
    }

    void Emit(std::string_view event, const core::json::Value& payload) override {
        Deliver(Bridge::EventMessage(event, payload));
    }

    void Show() override {
        Post([](Ui* ui) {
            if (ui == nullptr) return;
            ShowWindow(ui->window, IsIconic(ui->window) ? SW_SHOW : SW_SHOWNORMAL);
            SetForegroundWindow(ui->window);
        });
    }
    void Unminimise() override {
        Post([](Ui* ui) {
            if (ui != nullptr && IsIconic(ui->window)) ShowWindow(ui->window, SW_RESTORE);
        });
    }
    void Minimise() override {
        Post([](Ui* ui) {
            if (ui != nullptr) ShowWindow(ui->window, SW_MINIMIZE);
        });
    }
    void SetAlwaysOnTop(bool on) override {
        Post([on](Ui* ui) {
            if (ui == nullptr) return;
            SetWindowPos(ui->window, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        });
    }
    void SetPosition(Point p) override {
        Post([p](Ui* ui) {
            if (ui == nullptr) return;
            SetWindowPos(ui->window, nullptr, p.X, p.Y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        });
    }
    void SetMinSize(Size s) override {
        Post([s](Ui* ui) {
            if (ui != nullptr) ui->minSize = s;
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
        // The shell's verbs may use COM; this thread gets it for this call.
        HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        auto opened = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", Widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        if (SUCCEEDED(init)) CoUninitialize();
        if (opened <= 32) {
            return core::Fail("open \"" + std::string(url) + "\": " +
                              platform::win::ErrorText(static_cast<DWORD>(opened)));
        }
        return {};
    }

    // Continues the page's press on a drag region as a move of the window.
    void StartDrag() {
        Post([](Ui* ui) {
            // The press may be over by the time the page's call arrives.
            if (ui == nullptr || (GetAsyncKeyState(VK_LBUTTON) & 0x8000) == 0) return;
            POINT cursor{};
            GetCursorPos(&cursor);
            ReleaseCapture();
            PostMessageW(ui->window, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
        });
    }

private:
    // The window's position and size read on the UI thread (after every
    // window operation posted before); the last known ones once it is gone.
    std::pair<Point, Size> Geometry() {
        struct Slot {
            std::mutex mu;
            std::condition_variable done;
            bool ready = false;
        };
        auto slot = std::make_shared<Slot>();
        Post([this, slot](Ui* ui) {
            if (ui != nullptr) RememberGeometry(ui->window);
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

    std::unique_ptr<UiQueue> queue_;
    Ui* ui_ = nullptr;  // UI thread only

    std::mutex geometryMu_;  // guards the two below
    Point position_;
    Size size_;
};

void RequestClose(Ui& ui) {
    if (ui.closing) return;
    ui.closing = true;
    ui.hooks->Post([&ui, shell = ui.shell] {
        if (ui.program->Hooks.Shutdown) ui.program->Hooks.Shutdown(shell);
        shell->Post([](Ui* u) {
            if (u == nullptr) return;
            // The web view goes before its parent window.
            if (u->controller) u->controller->Close();
            u->view.Reset();
            u->controller.Reset();
            if (u->window != nullptr) DestroyWindow(u->window);  // WM_DESTROY ends the message loop
        });
    });
}

// Ends the run with `error` (the web view could not start).
void Fail(Ui& ui, core::Error error) {
    if (!ui.failure) ui.failure = std::move(error);
    RequestClose(ui);
}

// --- The web view --------------------------------------------------------------

const PageFile* FindFile(std::span<const PageFile> files, std::string_view path) {
    for (const auto& f : files) {
        if (f.Path == path) return &f;
    }
    return nullptr;
}

// A response from memory with the same headers as the Linux window.
wv::Com<wv::ICoreWebView2WebResourceResponse> Respond(Ui& ui, int status, const wchar_t* reason,
                                                      std::string_view mime, std::string_view body) {
    wv::Com<wv::ICoreWebView2WebResourceResponse> response;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, body.empty() ? 1 : body.size());
    if (memory == nullptr) return response;
    if (void* bytes = GlobalLock(memory); bytes != nullptr) {
        if (!body.empty()) std::memcpy(bytes, body.data(), body.size());
        GlobalUnlock(memory);
    }
    wv::Com<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(memory, TRUE, stream.Out()))) {
        GlobalFree(memory);
        return response;
    }
    // The stream is as long as the allocation; the body may be shorter (empty).
    ULARGE_INTEGER size{};
    size.QuadPart = body.size();
    stream->SetSize(size);
    std::string headers = "Content-Type: " + std::string(mime) +
                          "\r\nContent-Security-Policy: " + std::string(ContentSecurityPolicy()) +
                          "\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store";
    ui.environment->CreateWebResourceResponse(stream.get(), status, reason, Widen(headers).c_str(),
                                              response.Out());
    return response;
}

HRESULT OnResourceRequested(Ui& ui, wv::ICoreWebView2WebResourceRequestedEventArgs* args) {
    wv::Com<wv::ICoreWebView2WebResourceRequest> request;
    CoText uri;
    if (FAILED(args->get_Request(request.Out())) || FAILED(request->get_Uri(uri.Out()))) return S_OK;
    std::optional<std::string> path = PagePathOf(uri.Utf8(), kOrigin);
    const PageFile* file = path ? FindFile(ui.files, *path) : nullptr;
    auto response = file != nullptr ? Respond(ui, 200, L"OK", file->MimeType, file->Data)
                                    : Respond(ui, 404, L"Not Found", "text/plain", "not found");
    if (response) args->put_Response(response.get());
    return S_OK;
}

HRESULT OnNavigationStarting(wv::ICoreWebView2NavigationStartingEventArgs* args) {
    CoText uri;
    // The page opens outside links through openURL, never in place.
    if (FAILED(args->get_Uri(uri.Out())) || !IsUnderOrigin(uri.Utf8(), kOrigin)) args->put_Cancel(TRUE);
    return S_OK;
}

HRESULT OnNavigationCompleted(Ui& ui, wv::ICoreWebView2* sender) {
    CoText source;
    if (ui.closing || FAILED(sender->get_Source(source.Out())) || !IsUnderOrigin(source.Utf8(), kOrigin)) return S_OK;
    ui.hooks->Post([&ui, shell = ui.shell] {
        if (ui.program->Hooks.DomReady) ui.program->Hooks.DomReady(shell);
    });
    return S_OK;
}

HRESULT OnWebMessage(Ui& ui, wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
    // Only the app's own page may reach the bridge.
    CoText source;
    if (FAILED(args->get_Source(source.Out())) || !IsUnderOrigin(source.Utf8(), kOrigin)) return S_OK;
    CoText text;
    if (FAILED(args->TryGetWebMessageAsString(text.Out()))) return S_OK;  // not a string: not ours
    ui.bridge->Dispatch(text.Utf8(), [shell = ui.shell](std::string reply) { shell->Deliver(std::move(reply)); });
    return S_OK;
}

void Navigate(Ui& ui) {
    if (ui.started && ui.view && !ui.closing) ui.view->Navigate(kStartPage);
}

HRESULT OnController(Ui& ui, HRESULT result, wv::ICoreWebView2Controller* controller) {
    if (ui.closing) return S_OK;
    if (FAILED(result) || controller == nullptr) {
        Fail(ui, core::Error::New("create the web view: " + HResultText(result)));
        return S_OK;
    }
    ui.controller = wv::Com<wv::ICoreWebView2Controller>::Borrow(controller);
    if (FAILED(controller->get_CoreWebView2(ui.view.Out())) || !ui.view) {
        Fail(ui, core::Error::New("create the web view: no view in the controller"));
        return S_OK;
    }
    const WindowOptions& o = ui.program->Options;

    wv::Com<wv::ICoreWebView2Settings> settings;
    if (SUCCEEDED(ui.view->get_Settings(settings.Out())) && settings) {
#ifdef NDEBUG
        constexpr BOOL kDebugBuild = FALSE;
#else
        constexpr BOOL kDebugBuild = TRUE;
#endif
        settings->put_IsScriptEnabled(TRUE);
        settings->put_IsWebMessageEnabled(TRUE);
        settings->put_AreDefaultScriptDialogsEnabled(TRUE);
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_AreDevToolsEnabled(kDebugBuild);
        settings->put_AreDefaultContextMenusEnabled(FALSE);  // the page has its own menu
        settings->put_AreHostObjectsAllowed(FALSE);
        settings->put_IsZoomControlEnabled(FALSE);
    }
    // Transparent where the runtime allows it, so the page's own corners and
    // shadows show; otherwise the window's colour.
    if (auto withBackground = ui.controller.As<wv::ICoreWebView2Controller2>()) {
        wv::Color colour = o.Transparent ? wv::Color{0, 0, 0, 0}
                                         : wv::Color{255, o.Background.R, o.Background.G, o.Background.B};
        withBackground->put_DefaultBackgroundColor(colour);
    }
    RECT bounds{};
    GetClientRect(ui.window, &bounds);
    controller->put_Bounds(bounds);
    controller->put_ZoomFactor(o.Zoom > 0 ? o.Zoom : 1.0);
    controller->put_IsVisible(TRUE);

    wv::EventRegistrationToken token{};
    ui.view->add_NavigationStarting(
        wv::MakeHandler<wv::NavigationStartingHandler>(
            [](wv::ICoreWebView2*, wv::ICoreWebView2NavigationStartingEventArgs* args) {
                return OnNavigationStarting(args);
            })
            .get(),
        &token);
    ui.view->add_NavigationCompleted(
        wv::MakeHandler<wv::NavigationCompletedHandler>(
            [&ui](wv::ICoreWebView2* sender, wv::ICoreWebView2NavigationCompletedEventArgs*) {
                return OnNavigationCompleted(ui, sender);
            })
            .get(),
        &token);
    ui.view->add_NewWindowRequested(
        wv::MakeHandler<wv::NewWindowRequestedHandler>(
            [](wv::ICoreWebView2*, wv::ICoreWebView2NewWindowRequestedEventArgs* args) {
                return args->put_Handled(TRUE);  // handled, and no window given: none opens
            })
            .get(),
        &token);
    ui.view->add_WebMessageReceived(
        wv::MakeHandler<wv::WebMessageReceivedHandler>(
            [&ui](wv::ICoreWebView2*, wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
                return OnWebMessage(ui, args);
            })
            .get(),
        &token);
    ui.view->add_WebResourceRequested(
        wv::MakeHandler<wv::WebResourceRequestedHandler>(
            [&ui](wv::ICoreWebView2*, wv::ICoreWebView2WebResourceRequestedEventArgs* args) {
                return OnResourceRequested(ui, args);
            })
            .get(),
        &token);
    ui.view->AddWebResourceRequestedFilter(kRequestFilter, wv::kResourceContextAll);
    for (std::string_view source : {BridgeScript(), kTransportScript}) {
        ui.view->AddScriptToExecuteOnDocumentCreated(
            Widen(source).c_str(),
            wv::MakeHandler<wv::AddScriptCompletedHandler>([](HRESULT, LPCWSTR) { return S_OK; }).get());
    }
    Navigate(ui);
    return S_OK;
}

HRESULT OnEnvironment(Ui& ui, HRESULT result, wv::ICoreWebView2Environment* environment) {
    if (ui.closing) return S_OK;
    if (FAILED(result) || environment == nullptr) {
        // The loader reports a missing runtime as a missing file.
        if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
            Fail(ui, core::Error::New(wv::MissingRuntimeText(core::Error::New(HResultText(result)))));
        } else {
            Fail(ui, core::Error::New("start the web view: " + HResultText(result)));
        }
        return S_OK;
    }
    ui.environment = wv::Com<wv::ICoreWebView2Environment>::Borrow(environment);
    HRESULT hr = environment->CreateCoreWebView2Controller(
        ui.window, wv::MakeHandler<wv::ControllerCompletedHandler>(
                       [&ui](HRESULT r, wv::ICoreWebView2Controller* c) { return OnController(ui, r, c); })
                       .get());
    if (FAILED(hr)) Fail(ui, core::Error::New("create the web view: " + HResultText(hr)));
    return S_OK;
}

// --- The window --------------------------------------------------------------------

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    }
    auto* ui = reinterpret_cast<Ui*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (ui == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
        case WM_CLOSE:
            RequestClose(*ui);
            return 0;  // the window goes once the shut-down hook has run
        case WM_DESTROY:
            ui->window = nullptr;
            PostQuitMessage(0);
            return 0;
        case WM_SIZE:
            if (ui->controller) {
                RECT bounds{};
                GetClientRect(hwnd, &bounds);
                ui->controller->put_Bounds(bounds);
            }
            ui->shell->RememberGeometry(hwnd);
            break;
        case WM_MOVE:
            if (ui->controller) ui->controller->NotifyParentWindowPositionChanged();
            ui->shell->RememberGeometry(hwnd);
            break;
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lp);
            info->ptMinTrackSize.x = ui->minSize.Width;
            info->ptMinTrackSize.y = ui->minSize.Height;
            return 0;
        }
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

core::Status BuildWindow(Ui& ui) {
    const WindowOptions& o = ui.program->Options;
    ui.background = CreateSolidBrush(RGB(o.Background.R, o.Background.G, o.Background.B));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
    wc.hbrBackground = ui.background;
    wc.lpszClassName = kWindowClass;
    if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return std::unexpected(platform::win::LastError("register the window class"));
    }

    DWORD style = WS_CLIPCHILDREN | WS_MINIMIZEBOX | WS_SYSMENU;
    if (o.Frameless) {
        style |= WS_POPUP;
        if (o.Resizable) style |= WS_THICKFRAME;
    } else {
        style |= WS_OVERLAPPED | WS_CAPTION;
        if (o.Resizable) style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
    }
    DWORD exStyle = WS_EX_APPWINDOW | (o.AlwaysOnTop ? WS_EX_TOPMOST : 0);
    const int width = o.Width > 0 ? o.Width : kDefaultWidth;
    const int height = o.Height > 0 ? o.Height : kDefaultHeight;
    // Centred on the main screen's work area; the page-ready hook moves it
    // to the saved position.
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    const int x = area.left + ((area.right - area.left) - width) / 2;
    const int y = area.top + ((area.bottom - area.top) - height) / 2;
    ui.minSize = Size{o.MinWidth, o.MinHeight};
    ui.window = CreateWindowExW(exStyle, kWindowClass, Widen(o.Title).c_str(), style, x, y, width, height, nullptr,
                                nullptr, wc.hInstance, &ui);
    if (ui.window == nullptr) return std::unexpected(platform::win::LastError("create the window"));

    // A dark frame (taskbar preview, system menu) whatever the system's setting.
    if (auto dwm = platform::win::LoadSystemLibrary(L"dwmapi.dll")) {
        HRESULT(WINAPI * setAttribute)(HWND, DWORD, LPCVOID, DWORD) = nullptr;
        if (platform::win::BindFunction(*dwm, "DwmSetWindowAttribute", setAttribute)) {
            BOOL dark = TRUE;
            setAttribute(ui.window, kDarkModeAttribute, &dark, sizeof dark);
        }
    }
    return {};
}

// %LocalAppData%\Zevrun\WebView2, created when missing: the runtime needs a
// writable folder, and the program's own may be read-only.
core::Result<std::wstring> UserDataFolder() {
    PWSTR base = nullptr;
    HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base);
    if (FAILED(hr)) {
        CoTaskMemFree(base);
        return core::Fail("find the local application-data folder: " + HResultText(hr));
    }
    std::wstring folder = std::wstring(base) + L"\\Zevrun\\WebView2";
    CoTaskMemFree(base);
    int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS) {
        return core::Fail("create " + Narrow(folder) + ": " + platform::win::ErrorText(static_cast<DWORD>(made)));
    }
    return folder;
}

std::wstring ProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return L".";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

// Shows why the window cannot open. A person who double-clicked Zevrun has
// no console, so a message box tells them; when the output goes to a file or
// a pipe, whatever started Zevrun reads the text there (the caller writes
// it) and no dialog waits for a click.
void ReportStartFailure(const core::Error& error) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD type = (err == nullptr || err == INVALID_HANDLE_VALUE) ? FILE_TYPE_UNKNOWN : GetFileType(err);
    if (type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE) return;
    std::string text = "Zevrun cannot open its window: " + error.Text() + ".";
    MessageBoxW(nullptr, Widen(text).c_str(), L"Zevrun", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

struct ComApartment {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ~ComApartment() {
        if (SUCCEEDED(hr)) CoUninitialize();
    }
};

core::Status RunWindow(Program& program, std::optional<InstanceLock> lock, const wv::StartEnvironment& start) {
    ComApartment com;
    if (FAILED(com.hr)) return core::Fail("initialise COM on the window's thread: " + HResultText(com.hr));
    auto userData = UserDataFolder();
    if (!userData) return std::unexpected(userData.error());
    auto queue = UiQueue::Create();
    if (!queue) return std::unexpected(queue.error());

    Ui ui;
    ui.program = &program;
    ui.files = program.Files.empty() ? PageFiles() : std::span<const PageFile>(program.Files);
    ui.lock = std::move(lock);
    ui.shell = std::make_shared<Shell>(std::move(*queue));
    std::vector<Binding> operations = program.Bindings;
    for (auto& op : ShellOperations(ui.shell, [shell = ui.shell] { shell->StartDrag(); })) {
        operations.push_back(std::move(op));
    }
    ui.bridge = std::make_unique<Bridge>(std::move(operations));
    ui.hooks = std::make_unique<HookThread>();

    core::Status built = BuildWindow(ui);
    if (built) ui.shell->Attach(&ui);
    if (built && ui.lock) {
        built = ui.lock->Listen([&ui] {
            if (ui.closing) return;
            ui.hooks->Post([&ui] {
                if (ui.program->Hooks.SecondInstance) ui.program->Hooks.SecondInstance();
            });
        });
    }
    if (built) {
        HRESULT hr = start(*userData, wv::MakeHandler<wv::EnvironmentCompletedHandler>(
                                          [&ui](HRESULT r, wv::ICoreWebView2Environment* e) {
                                              return OnEnvironment(ui, r, e);
                                          })
                                          .get());
        if (FAILED(hr)) built = core::Fail("start the web view: " + HResultText(hr));
    }
    if (!built) {
        ui.shell->Detach();
        ui.bridge.reset();
        ui.hooks.reset();
        if (ui.window != nullptr) DestroyWindow(ui.window);
        DeleteObject(ui.background);
        return built;
    }

    ShowWindow(ui.window, SW_SHOWNORMAL);
    UpdateWindow(ui.window);
    ui.hooks->Post([&ui, shell = ui.shell] {
        if (ui.program->Hooks.Startup) ui.program->Hooks.Startup(shell);
        shell->Post([](Ui* u) {
            if (u == nullptr) return;
            u->started = true;
            Navigate(*u);
        });
    });

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }

    ui.shell->Detach();  // tasks still queued run without the window
    ui.bridge.reset();   // waits for calls still running; they answer without the window
    ui.hooks.reset();
    if (ui.controller) ui.controller->Close();
    ui.view.Reset();
    ui.controller.Reset();
    ui.environment.Reset();
    if (ui.window != nullptr) DestroyWindow(ui.window);
    DeleteObject(ui.background);
    ui.lock.reset();
    if (ui.failure) return std::unexpected(*ui.failure);
    return {};
}

core::Status RunOnce(Program& program) {
    std::optional<InstanceLock> lock;
    if (!program.Options.SingleInstanceID.empty()) {
        auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), kInstanceAnswerLimit);
        auto acquired = InstanceLock::Acquire(ctx, program.Options.SingleInstanceID);
        if (!acquired) return core::FailWrap("single instance", acquired.error());
        if (acquired->GetRole() == InstanceLock::Role::Secondary) return {};
        lock.emplace(std::move(*acquired));
    }
    wv::SystemRegistry registry;
    auto start = wv::FindEnvironment(registry, ProgramFolder());
    if (!start) return core::Fail(wv::MissingRuntimeText(start.error()));
    return RunWindow(program, std::move(lock), *start);
}

}  // namespace

core::Status Run(Program program) {
    core::Status ran = RunOnce(program);
    if (!ran) ReportStartFailure(ran.error());
    return ran;
}

}  // namespace shell
