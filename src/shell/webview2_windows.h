/*
 * Gives the window code typed access to the web-view runtime and the glue to serve it callbacks.
 * The interface structs are called through pointers the runtime hands out. Com<T> holds each such
 * pointer as one counted reference, and As<U> moves between interfaces by their kIID. In the other
 * direction, MakeHandler wraps a function in a CallbackOf object that answers QueryInterface for
 * its handler id and forwards Invoke to the function; the result is what gets passed to the add_
 * and Create methods. The two export types and names let the loader bind the function that creates
 * the environment.
 */
#pragma once

// Our own declarations of the few Edge WebView2 COM interfaces the window
// uses (mingw-w64 ships no WebView2 header). Every interface derives from
// IUnknown, whose three methods take vtable slots 0 to 2; the methods below
// are declared in slot order, with placeholders for the slots we never call,
// so the compiler lays the vtables out as the runtime expects. A wrong slot
// compiles and then crashes on Windows: webview2_windows_test.cpp checks each
// id and each slot used against the published values.

#include <windows.h>
#include <objidl.h>
#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

// A vtable slot we never call; its name carries its number.
#define ZEVRUN_WEBVIEW2_SLOT(n) virtual HRESULT STDMETHODCALLTYPE Slot##n() = 0

// COM interfaces have no destructor in their vtable: objects are released
// through Release, never deleted through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace shell::webview2 {

// Written by the add_ methods through the token pointer, so it must stay exactly one 64-bit
// integer wide for the runtime to fill it.
struct EventRegistrationToken {
    INT64 value;
};

// Passed by value to put_DefaultBackgroundColor, so the four bytes must keep this size and order,
// alpha first: {255, 255, 255, 255} is opaque white.
struct Color {
    BYTE A;
    BYTE R;
    BYTE G;
    BYTE B;
};

// The value given as the context argument of AddWebResourceRequestedFilter.
constexpr int kResourceContextAll = 0;

// Declared ahead because the handler aliases below name these interfaces as parameters before
// their definitions.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;

// An event or completion handler: IUnknown plus Invoke in slot 3.
template <const GUID& Id, class... Args>
struct Handler : IUnknown {
    // Lets Com::As and CallbackOf reach a handler's id through its type alone; the reference binds
    // to one of the namespace-scope GUID constants below.
    static constexpr const GUID& kIID = Id;
    // Args is the whole parameter list: EnvironmentCompletedHandler, for example, gets
    // Invoke(HRESULT, ICoreWebView2Environment*).
    virtual HRESULT STDMETHODCALLTYPE Invoke(Args... args) = 0;
};

// Handler ids are namespace-scope constants rather than members because Handler takes its id as a
// const GUID& template argument, which must refer to an object with static storage duration.
inline constexpr GUID kEnvironmentCompletedHandlerIID = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
inline constexpr GUID kControllerCompletedHandlerIID = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr GUID kWebMessageReceivedHandlerIID = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
inline constexpr GUID kWebResourceRequestedHandlerIID = {
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
inline constexpr GUID kNavigationStartingHandlerIID = {
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
inline constexpr GUID kNavigationCompletedHandlerIID = {
    0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};
inline constexpr GUID kAddScriptCompletedHandlerIID = {
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
inline constexpr GUID kNewWindowRequestedHandlerIID = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};

// Each args and interface struct carries its own kIID, the id that Com::As<U> passes to
// QueryInterface to reach it.
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    static constexpr GUID kIID = {0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;                      // 3
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;              // 4
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;          // 5
};

struct ICoreWebView2WebResourceRequest : IUnknown {
    static constexpr GUID kIID = {0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;        // 3
    // Never called; it only holds slot 4, so that get_Method lands on 5.
    ZEVRUN_WEBVIEW2_SLOT(4);                                            // put_Uri
    virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;  // 5
};

// With no methods of its own declared, a response can only be made by CreateWebResourceResponse
// and handed on to put_Response, apart from the IUnknown calls.
struct ICoreWebView2WebResourceResponse : IUnknown {
    static constexpr GUID kIID = {0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};
};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
    static constexpr GUID kIID = {0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
    virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;   // 3
    ZEVRUN_WEBVIEW2_SLOT(4);                                                                        // get_Response
    // The placeholder between get_Request and put_Response puts this setter on 5, not 4.
    virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;  // 5
};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    static constexpr GUID kIID = {0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
    ZEVRUN_WEBVIEW2_SLOT(4);                                      // get_IsUserInitiated
    ZEVRUN_WEBVIEW2_SLOT(5);                                      // get_IsRedirected
    ZEVRUN_WEBVIEW2_SLOT(6);                                      // get_RequestHeaders
    ZEVRUN_WEBVIEW2_SLOT(7);                                      // get_Cancel
    // Four placeholders, 4 to 7, push put_Cancel to 8; dropping any one of them would send this
    // call to a different method.
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;  // 8
};

// Declares no methods: a NavigationCompleted handler receives it but reads nothing from it through
// this struct.
struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
    static constexpr GUID kIID = {0x30d68b7d, 0x20d9, 0x4752, {0xa9, 0xca, 0xec, 0x84, 0x48, 0xfb, 0xb5, 0xc1}};
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    static constexpr GUID kIID = {0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;        // 3
    ZEVRUN_WEBVIEW2_SLOT(4);                                            // put_NewWindow
    ZEVRUN_WEBVIEW2_SLOT(5);                                            // get_NewWindow
    // Slots 4 and 5 are skipped, so put_Handled is 6.
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;   // 6
};

using EnvironmentCompletedHandler = Handler<kEnvironmentCompletedHandlerIID, HRESULT, ICoreWebView2Environment*>;
using ControllerCompletedHandler = Handler<kControllerCompletedHandlerIID, HRESULT, ICoreWebView2Controller*>;
using WebMessageReceivedHandler =
    Handler<kWebMessageReceivedHandlerIID, ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using WebResourceRequestedHandler =
    Handler<kWebResourceRequestedHandlerIID, ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
using NavigationStartingHandler =
    Handler<kNavigationStartingHandlerIID, ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NavigationCompletedHandler =
    Handler<kNavigationCompletedHandlerIID, ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>;
using AddScriptCompletedHandler = Handler<kAddScriptCompletedHandlerIID, HRESULT, LPCWSTR>;
using NewWindowRequestedHandler =
    Handler<kNewWindowRequestedHandlerIID, ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;

// Only setters are declared. Each unnamed odd slot from 3 to 17 stands just before one of them, so
// every setter sits on the even number in its comment.
struct ICoreWebView2Settings : IUnknown {
    static constexpr GUID kIID = {0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
    ZEVRUN_WEBVIEW2_SLOT(3);
    virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL on) = 0;  // 4
    ZEVRUN_WEBVIEW2_SLOT(5);
    virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL on) = 0;  // 6
    ZEVRUN_WEBVIEW2_SLOT(7);
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL on) = 0;  // 8
    ZEVRUN_WEBVIEW2_SLOT(9);
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL on) = 0;  // 10
    ZEVRUN_WEBVIEW2_SLOT(11);
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL on) = 0;  // 12
    ZEVRUN_WEBVIEW2_SLOT(13);
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL on) = 0;  // 14
    ZEVRUN_WEBVIEW2_SLOT(15);
    virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL on) = 0;  // 16
    ZEVRUN_WEBVIEW2_SLOT(17);
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL on) = 0;  // 18
};

// Most slots from 6 to 56 are placeholders. To call one of them, replace the placeholder of that
// number with the method instead of inserting a new line, or every later slot shifts by one and
// lands on the wrong method.
struct ICoreWebView2 : IUnknown {
    static constexpr GUID kIID = {0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;  // 3
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;                        // 4
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;                          // 5
    ZEVRUN_WEBVIEW2_SLOT(6);                                                               // NavigateToString
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(NavigationStartingHandler* handler,
                                                             EventRegistrationToken* token) = 0;  // 7
    ZEVRUN_WEBVIEW2_SLOT(8);
    ZEVRUN_WEBVIEW2_SLOT(9);   // ContentLoading
    ZEVRUN_WEBVIEW2_SLOT(10);
    ZEVRUN_WEBVIEW2_SLOT(11);  // SourceChanged
    ZEVRUN_WEBVIEW2_SLOT(12);
    ZEVRUN_WEBVIEW2_SLOT(13);  // HistoryChanged
    ZEVRUN_WEBVIEW2_SLOT(14);
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(NavigationCompletedHandler* handler,
                                                              EventRegistrationToken* token) = 0;  // 15
    ZEVRUN_WEBVIEW2_SLOT(16);
    ZEVRUN_WEBVIEW2_SLOT(17);  // FrameNavigationStarting
    ZEVRUN_WEBVIEW2_SLOT(18);
    ZEVRUN_WEBVIEW2_SLOT(19);  // FrameNavigationCompleted
    ZEVRUN_WEBVIEW2_SLOT(20);
    ZEVRUN_WEBVIEW2_SLOT(21);  // ScriptDialogOpening
    ZEVRUN_WEBVIEW2_SLOT(22);
    ZEVRUN_WEBVIEW2_SLOT(23);  // PermissionRequested
    ZEVRUN_WEBVIEW2_SLOT(24);
    ZEVRUN_WEBVIEW2_SLOT(25);  // ProcessFailed
    ZEVRUN_WEBVIEW2_SLOT(26);
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script,
                                                                          AddScriptCompletedHandler* handler) = 0;  // 27
    ZEVRUN_WEBVIEW2_SLOT(28);  // RemoveScriptToExecuteOnDocumentCreated
    ZEVRUN_WEBVIEW2_SLOT(29);  // ExecuteScript
    ZEVRUN_WEBVIEW2_SLOT(30);  // CapturePreview
    ZEVRUN_WEBVIEW2_SLOT(31);                                                  // Reload
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;  // 32
    ZEVRUN_WEBVIEW2_SLOT(33);                                                  // PostWebMessageAsString
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(WebMessageReceivedHandler* handler,
                                                             EventRegistrationToken* token) = 0;  // 34
    ZEVRUN_WEBVIEW2_SLOT(35);
    ZEVRUN_WEBVIEW2_SLOT(36);  // CallDevToolsProtocolMethod
    ZEVRUN_WEBVIEW2_SLOT(37);  // get_BrowserProcessId
    ZEVRUN_WEBVIEW2_SLOT(38);  // get_CanGoBack
    ZEVRUN_WEBVIEW2_SLOT(39);  // get_CanGoForward
    ZEVRUN_WEBVIEW2_SLOT(40);  // GoBack
    ZEVRUN_WEBVIEW2_SLOT(41);  // GoForward
    ZEVRUN_WEBVIEW2_SLOT(42);  // GetDevToolsProtocolEventReceiver
    ZEVRUN_WEBVIEW2_SLOT(43);  // Stop
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(NewWindowRequestedHandler* handler,
                                                             EventRegistrationToken* token) = 0;  // 44
    ZEVRUN_WEBVIEW2_SLOT(45);
    ZEVRUN_WEBVIEW2_SLOT(46);  // DocumentTitleChanged
    ZEVRUN_WEBVIEW2_SLOT(47);
    ZEVRUN_WEBVIEW2_SLOT(48);  // get_DocumentTitle
    ZEVRUN_WEBVIEW2_SLOT(49);  // AddHostObjectToScript
    ZEVRUN_WEBVIEW2_SLOT(50);  // RemoveHostObjectFromScript
    ZEVRUN_WEBVIEW2_SLOT(51);  // OpenDevToolsWindow
    ZEVRUN_WEBVIEW2_SLOT(52);  // ContainsFullScreenElementChanged
    ZEVRUN_WEBVIEW2_SLOT(53);
    ZEVRUN_WEBVIEW2_SLOT(54);  // get_ContainsFullScreenElement
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(WebResourceRequestedHandler* handler,
                                                               EventRegistrationToken* token) = 0;  // 55
    ZEVRUN_WEBVIEW2_SLOT(56);
    // The last slot this struct declares; its int context takes kResourceContextAll.
    virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int context) = 0;  // 57
};

struct ICoreWebView2Controller : IUnknown {
    static constexpr GUID kIID = {0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
    ZEVRUN_WEBVIEW2_SLOT(3);                                                // get_IsVisible
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;     // 4
    ZEVRUN_WEBVIEW2_SLOT(5);                                                // get_Bounds
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;         // 6
    ZEVRUN_WEBVIEW2_SLOT(7);                                                // get_ZoomFactor
    virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) = 0;   // 8
    ZEVRUN_WEBVIEW2_SLOT(9);                                                // ZoomFactorChanged
    ZEVRUN_WEBVIEW2_SLOT(10);
    ZEVRUN_WEBVIEW2_SLOT(11);  // SetBoundsAndZoomFactor
    ZEVRUN_WEBVIEW2_SLOT(12);  // MoveFocus
    ZEVRUN_WEBVIEW2_SLOT(13);  // MoveFocusRequested
    ZEVRUN_WEBVIEW2_SLOT(14);
    ZEVRUN_WEBVIEW2_SLOT(15);  // GotFocus
    ZEVRUN_WEBVIEW2_SLOT(16);
    ZEVRUN_WEBVIEW2_SLOT(17);  // LostFocus
    ZEVRUN_WEBVIEW2_SLOT(18);
    ZEVRUN_WEBVIEW2_SLOT(19);  // AcceleratorKeyPressed
    ZEVRUN_WEBVIEW2_SLOT(20);
    ZEVRUN_WEBVIEW2_SLOT(21);  // get_ParentWindow
    ZEVRUN_WEBVIEW2_SLOT(22);  // put_ParentWindow
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;    // 23
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;                                 // 24
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) = 0;  // 25
};

// Extends the controller, so its first own slot is 26, right after get_CoreWebView2 at 25. A
// Com<ICoreWebView2Controller> reaches it through As<ICoreWebView2Controller2>(), which is empty
// when the object does not answer this id.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
    static constexpr GUID kIID = {0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
    ZEVRUN_WEBVIEW2_SLOT(26);                                                         // get_DefaultBackgroundColor
    virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color color) = 0;  // 27
};

struct ICoreWebView2Environment : IUnknown {
    static constexpr GUID kIID = {0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent,
                                                                   ControllerCompletedHandler* handler) = 0;  // 3
    // The body goes in as an IStream, and the new response comes back through the out pointer,
    // which a Com's Out() can receive.
    virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                                LPCWSTR headers,
                                                                ICoreWebView2WebResourceResponse** response) = 0;  // 4
};

// The runtime DLL's export (EmbeddedBrowserWebView.dll), called as
// (true, 0 = installed runtime, user-data folder, options or null, handler).
using CreateEnvironmentInternal = HRESULT(STDMETHODCALLTYPE*)(bool, int, PCWSTR, IUnknown*,
                                                               EnvironmentCompletedHandler*);
// Name passed to BindFunction in FindEnvironment's runtime branch; if the module lacks it, that
// branch returns its "has no" error.
inline constexpr char kCreateEnvironmentInternalExport[] = "CreateWebViewEnvironmentWithOptionsInternal";
// WebView2Loader.dll's export: (browser folder or null, user-data folder, options or null, handler).
using CreateEnvironmentWithOptions = HRESULT(STDMETHODCALLTYPE*)(PCWSTR, PCWSTR, IUnknown*,
                                                                  EnvironmentCompletedHandler*);
// Name bound in FindEnvironment's loader branch, used when a loader DLL sits in the program
// folder.
inline constexpr char kCreateEnvironmentLoaderExport[] = "CreateCoreWebView2EnvironmentWithOptions";

// One counted reference to a COM object, released on every way out.
template <class T>
class Com {
public:
    // Empty: get returns null and the bool conversion is false.
    Com() = default;
    explicit Com(T* owned) : p_(owned) {}  // takes over a reference
    // Copying adds a reference, so each copy later releases one of its own.
    Com(const Com& other) : p_(other.p_) {
        if (p_ != nullptr) p_->AddRef();
    }
    // Moving hands the reference over without touching the count, and leaves other empty.
    Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    // Takes its argument by value, so one body serves both copy and move assignment. The copy or
    // move fills other, the swap installs it, and the old pointer is released when other is
    // destroyed. Assigning a Com to itself just adds and then drops one reference.
    Com& operator=(Com other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Com() { Reset(); }

    // Adds a reference of our own to a borrowed pointer (an event's sender).
    static Com Borrow(T* p) {
        // Needed because the constructor does not AddRef: wrapping a borrowed pointer directly
        // would later release a reference this code never took.
        if (p != nullptr) p->AddRef();
        return Com(p);
    }

    // Neither adds nor drops a reference, so the pointer it returns is only valid while this Com
    // still holds it.
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Releases what is held before handing out the slot, so an out-parameter call such as
    // view->get_Settings(settings.Out()) leaks nothing; the reference the callee writes is taken
    // over.
    T** Out() {
        Reset();
        return &p_;
    }
    void Reset() {
        if (p_ != nullptr) p_->Release();
        p_ = nullptr;
    }
    template <class U>
    Com<U> As() const {
        Com<U> out;
        if (p_ != nullptr && FAILED(p_->QueryInterface(U::kIID, reinterpret_cast<void**>(out.Out())))) out.Reset();
        return out;
    }

private:
    T* p_ = nullptr;
};

// A handler object whose Invoke calls a function. The runtime asks our
// handlers for its own interface id, so QueryInterface answers it and IUnknown.
template <class H>
struct CallbackOf;

// The partial specialization unpacks a handler alias into its id and Invoke parameters, so
// MakeHandler<ControllerCompletedHandler> needs nothing more. Any type that is not a Handler
// leaves CallbackOf incomplete and fails to compile.
template <const GUID& Id, class... Args>
struct CallbackOf<Handler<Id, Args...>> {
    class Object final : public Handler<Id, Args...> {
    public:
        explicit Object(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
        // A null out gives E_POINTER. Both accepted ids get the same pointer: with a single base,
        // the Handler and IUnknown parts share one address.
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
            if (out == nullptr) return E_POINTER;
            if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Id)) {
                *out = static_cast<Handler<Id, Args...>*>(this);
                // Each successful QueryInterface adds a reference that its caller must Release, as
                // COM requires.
                AddRef();
                return S_OK;
            }
            *out = nullptr;
            return E_NOINTERFACE;
        }
        // refs_ is atomic, so references taken and dropped on different threads keep the count
        // exact.
        ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
        ULONG STDMETHODCALLTYPE Release() override {
            ULONG left = --refs_;
            // Deletes itself at zero. left is a local, so returning it after the delete reads no
            // freed memory.
            if (left == 0) delete this;
            return left;
        }
        // An empty function makes Invoke do nothing and report S_OK; otherwise the function's
        // HRESULT is returned to the caller.
        HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_ ? fn_(args...) : S_OK; }

    private:
        std::function<HRESULT(Args...)> fn_;
        // Starts at 1: that first reference belongs to whoever called new, and MakeHandler hands
        // it to a Com without an extra AddRef.
        std::atomic<ULONG> refs_{1};
    };
};

template <class H, class F>
Com<H> MakeHandler(F&& fn) {
    // F must convert to std::function<HRESULT(Args...)>. For EnvironmentCompletedHandler, that is
    // a lambda taking (HRESULT, ICoreWebView2Environment*) and returning an HRESULT. The object is
    // deleted once this Com and every other reference to it have been released.
    return Com<H>(new typename CallbackOf<H>::Object(std::forward<F>(fn)));
}

}  // namespace shell::webview2

#pragma GCC diagnostic pop
