#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <unknwn.h>

#include <utility>

#include "platform/accessibility.h"
#include "platform/wide_windows.h"

// mingw-w64's headers lack the UI Automation client interfaces, so the few
// methods used here are called through their vtable slots (IUnknown takes
// slots 0 to 2). Each id and slot was checked against two public sources: a
// wrong slot compiles and then crashes on Windows.
namespace platform {

namespace {

constexpr GUID kCLSID_CUIAutomation = {
    0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
constexpr GUID kIID_IUIAutomation = {0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};

// IUIAutomation
constexpr int kElementFromHandle = 6;  // (HWND, IUIAutomationElement**)
constexpr int kGetRawViewWalker = 16;  // (IUIAutomationTreeWalker**)
// IUIAutomationTreeWalker
constexpr int kGetFirstChildElement = 4;   // (IUIAutomationElement*, IUIAutomationElement**)
constexpr int kGetNextSiblingElement = 6;  // (IUIAutomationElement*, IUIAutomationElement**)
// IUIAutomationElement
constexpr int kGetCurrentName = 23;               // (BSTR*)
constexpr int kGetCurrentBoundingRectangle = 43;  // (RECT*)

template <class... Args>
HRESULT callSlot(IUnknown* object, int slot, Args... args) {
    using AnyMethod = void (*)();
    using Method = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, Args...);
    const AnyMethod* vtable = *reinterpret_cast<const AnyMethod* const*>(object);
    return reinterpret_cast<Method>(vtable[slot])(object, args...);
}

// One COM reference, released on every way out.
class ComRef {
public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ~ComRef() { Reset(); }

    IUnknown* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For a call that hands out an interface pointer.
    void** Out() {
        Reset();
        return reinterpret_cast<void**>(&p_);
    }
    void Reset() {
        if (p_ != nullptr) p_->Release();
        p_ = nullptr;
    }

private:
    IUnknown* p_ = nullptr;
};

core::Error hresultError(HRESULT hr) { return core::Error::New(win::ErrorText(static_cast<DWORD>(hr))); }

// What one opening obtained. Members go in reverse order: the walker and the
// automation object are released before COM is uninitialised.
struct Session {
    struct ComInit {
        bool owned = false;
        ~ComInit() {
            if (owned) CoUninitialize();
        }
    } com;
    ComRef automation;
    ComRef walker;
};

class UiaElement final : public AccessibleElement {
public:
    UiaElement(std::shared_ptr<Session> session, ComRef element)
        : session_(std::move(session)), element_(std::move(element)) {}

    std::unique_ptr<AccessibleElement> FirstChild() override { return step(kGetFirstChildElement); }
    std::unique_ptr<AccessibleElement> NextSibling() override { return step(kGetNextSiblingElement); }

    std::optional<std::string> Name() override {
        BSTR name = nullptr;
        HRESULT hr = callSlot<BSTR*>(element_.get(), kGetCurrentName, &name);
        std::optional<std::string> text;
        if (SUCCEEDED(hr)) {
            text = name == nullptr ? std::string() : win::Narrow(std::wstring_view(name, SysStringLen(name)));
        }
        if (name != nullptr) SysFreeString(name);
        return text;
    }

    std::optional<AccessibleRect> BoundingRect() override {
        RECT r{};
        if (FAILED(callSlot<RECT*>(element_.get(), kGetCurrentBoundingRectangle, &r))) return std::nullopt;
        return AccessibleRect{static_cast<std::int32_t>(r.left), static_cast<std::int32_t>(r.top),
                              static_cast<std::int32_t>(r.right), static_cast<std::int32_t>(r.bottom)};
    }

private:
    std::unique_ptr<AccessibleElement> step(int slot) {
        ComRef next;
        HRESULT hr = callSlot<IUnknown*, void**>(session_->walker.get(), slot, element_.get(), next.Out());
        if (FAILED(hr) || !next) return nullptr;
        return std::make_unique<UiaElement>(session_, std::move(next));
    }

    // Declared first so that the element goes before the session it needs.
    std::shared_ptr<Session> session_;
    ComRef element_;
};

std::unexpected<AccessibilityError> fail(AccessibilityError::Step step, core::Error cause) {
    return std::unexpected(AccessibilityError{step, std::move(cause)});
}

}  // namespace

std::expected<std::unique_ptr<AccessibleElement>, AccessibilityError> OpenAccessibleWindow(std::uintptr_t window) {
    auto session = std::make_shared<Session>();

    // COM's rule is one CoUninitialize for every successful CoInitializeEx,
    // S_FALSE (already multithreaded here) included. A thread that is
    // apartment-threaded already can still make these calls: leave its COM
    // as it is.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (hr == S_OK || hr == S_FALSE) {
        session->com.owned = true;
    } else if (hr != RPC_E_CHANGED_MODE) {
        return fail(AccessibilityError::Step::initialize, hresultError(hr));
    }

    const DWORD anyServer = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
    hr = CoCreateInstance(kCLSID_CUIAutomation, nullptr, anyServer, kIID_IUIAutomation, session->automation.Out());
    if (FAILED(hr)) return fail(AccessibilityError::Step::open, hresultError(hr));
    if (!session->automation) return fail(AccessibilityError::Step::open, core::Error::New("no automation object"));

    ComRef root;
    hr = callSlot<HWND, void**>(session->automation.get(), kElementFromHandle,
                                reinterpret_cast<HWND>(window), root.Out());
    if (FAILED(hr)) return fail(AccessibilityError::Step::noElement, hresultError(hr));
    if (!root) return fail(AccessibilityError::Step::noElement, core::Error::New("the window has no element"));

    hr = callSlot<void**>(session->automation.get(), kGetRawViewWalker, session->walker.Out());
    if (FAILED(hr)) return fail(AccessibilityError::Step::noElement, hresultError(hr));
    if (!session->walker) return fail(AccessibilityError::Step::noElement, core::Error::New("no tree walker"));

    return std::make_unique<UiaElement>(std::move(session), std::move(root));
}

}  // namespace platform
