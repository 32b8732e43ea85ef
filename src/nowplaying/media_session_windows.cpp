#include <windows.h>

#include <string>
#include <string_view>

#include "nowplaying/media_session.h"
#include "nowplaying/sources.h"
#include "platform/wide_windows.h"

// Activation of the media session manager and the runtime's own functions.
// combase.dll is bound at run time, so that a system without it (or without
// one of its functions) makes this source fail instead of stopping the
// program at start.
namespace nowplaying {

const char* const kMediaSessionSourceName = "Windows media session";

namespace {

static_assert(sizeof(void*) == 8, "the runtime interfaces are declared for the x86-64 calling convention");

constexpr std::wstring_view kManagerClass = L"Windows.Media.Control.GlobalSystemMediaTransportControlsSessionManager";
constexpr int kMultithreaded = 1;  // RO_INIT_MULTITHREADED
constexpr wrt::HResult kChangedMode = static_cast<wrt::HResult>(0x80010106u);  // RPC_E_CHANGED_MODE

struct Combase {
    wrt::HResult(WINAPI* initialize)(int type);
    void(WINAPI* uninitialize)();
    wrt::HResult(WINAPI* getActivationFactory)(wrt::HString classId, const wrt::Guid& iid, void** factory);
    wrt::HResult(WINAPI* createString)(const wchar_t* text, std::uint32_t length, wrt::HString* out);
    wrt::HResult(WINAPI* deleteString)(wrt::HString s);
    const wchar_t*(WINAPI* rawBuffer)(wrt::HString s, std::uint32_t* length);
};

core::Result<Combase> bindCombase() {
    auto loaded = platform::win::LoadSystemLibrary(L"combase.dll");
    if (!loaded) return std::unexpected(loaded.error());
    HMODULE module = *loaded;
    Combase api{};
    const char* missing = nullptr;
    if (!platform::win::BindFunction(module, "RoInitialize", api.initialize)) missing = "RoInitialize";
    else if (!platform::win::BindFunction(module, "RoUninitialize", api.uninitialize)) missing = "RoUninitialize";
    else if (!platform::win::BindFunction(module, "RoGetActivationFactory", api.getActivationFactory)) missing = "RoGetActivationFactory";
    else if (!platform::win::BindFunction(module, "WindowsCreateString", api.createString)) missing = "WindowsCreateString";
    else if (!platform::win::BindFunction(module, "WindowsDeleteString", api.deleteString)) missing = "WindowsDeleteString";
    else if (!platform::win::BindFunction(module, "WindowsGetStringRawBuffer", api.rawBuffer)) missing = "WindowsGetStringRawBuffer";
    if (missing != nullptr) {
        FreeLibrary(module);
        return core::Fail(std::string("combase.dll has no ") + missing);
    }
    // Stays loaded for the life of the process: the table points into it.
    return api;
}

core::Result<const Combase*> combase() {
    // Bound once; a missing library does not appear later.
    static const core::Result<Combase> bound = bindCombase();
    if (!bound) return std::unexpected(bound.error());
    return &*bound;
}

class SystemRuntime final : public wrt::Runtime {
public:
    explicit SystemRuntime(const Combase& api) : api_(api) {}

    std::string TakeString(wrt::HString s) override {
        std::uint32_t length = 0;
        const wchar_t* raw = api_.rawBuffer(s, &length);
        std::string text = raw != nullptr ? platform::win::Narrow(std::wstring_view(raw, length)) : std::string();
        api_.deleteString(s);
        return text;
    }

    core::Error Failure(wrt::HResult hr) override {
        return core::Error::New(platform::win::ErrorText(static_cast<DWORD>(hr)));
    }

private:
    const Combase& api_;
};

// Balances a successful RoInitialize (S_FALSE included, as COM counts it) on
// the same thread.
class RuntimeInit {
public:
    explicit RuntimeInit(const Combase* api) : api_(api) {}
    RuntimeInit(const RuntimeInit&) = delete;
    RuntimeInit& operator=(const RuntimeInit&) = delete;
    ~RuntimeInit() {
        if (api_ != nullptr) api_->uninitialize();
    }

private:
    const Combase* api_;
};

class OwnedString {
public:
    explicit OwnedString(const Combase& api) : api_(api) {}
    OwnedString(const OwnedString&) = delete;
    OwnedString& operator=(const OwnedString&) = delete;
    ~OwnedString() {
        if (s_ != nullptr) api_.deleteString(s_);
    }
    wrt::HString* Out() { return &s_; }
    wrt::HString get() const { return s_; }

private:
    const Combase& api_;
    wrt::HString s_ = nullptr;
};

}  // namespace

core::Result<Track> currentWindowsMedia(const core::Context& ctx, Look&) {
    auto api = combase();
    if (!api) return core::FailWrap("initialize Windows Runtime", api.error());
    SystemRuntime runtime(**api);

    // Multithreaded for this call only, on this thread; everything below
    // stays on it. A thread already single-threaded keeps its apartment.
    const wrt::HResult init = (*api)->initialize(kMultithreaded);
    if (init != wrt::kOK && init != wrt::kFalse && init != kChangedMode) {
        return core::FailWrap("initialize Windows Runtime", runtime.Failure(init));
    }
    RuntimeInit initialized(init == kChangedMode ? nullptr : *api);

    OwnedString className(**api);
    wrt::HResult hr =
        (*api)->createString(kManagerClass.data(), static_cast<std::uint32_t>(kManagerClass.size()), className.Out());
    if (wrt::Failed(hr)) return core::FailWrap("request Windows media sessions", runtime.Failure(hr));
    wrt::Ref<wrt::SessionManagerStatics> statics;
    hr = (*api)->getActivationFactory(className.get(), wrt::SessionManagerStatics::kIID,
                                      reinterpret_cast<void**>(statics.Out()));
    if (wrt::Failed(hr)) return core::FailWrap("request Windows media sessions", runtime.Failure(hr));
    if (!statics) return core::FailWrap("request Windows media sessions", runtime.Failure(wrt::kNoInterface));
    return readMediaSessions(ctx, statics.get(), runtime);
}

}  // namespace nowplaying
