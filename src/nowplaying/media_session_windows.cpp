#include <windows.h>

#include <string>
#include <string_view>

#include "nowplaying/media_session.h"
#include "nowplaying/media_session_windows.h"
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
    wrt::HResult(WINAPI* incrementMTAUsage)(void** cookie);
    wrt::HResult(WINAPI* decrementMTAUsage)(void* cookie);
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
    // Only hearing the sessions' events needs these; reading them does not.
    if (!platform::win::BindFunction(module, "CoIncrementMTAUsage", api.incrementMTAUsage) ||
        !platform::win::BindFunction(module, "CoDecrementMTAUsage", api.decrementMTAUsage)) {
        api.incrementMTAUsage = nullptr;
        api.decrementMTAUsage = nullptr;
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

core::Result<wrt::Ref<wrt::SessionManagerStatics>> requestStatics(const Combase& api, wrt::Runtime& runtime) {
    OwnedString className(api);
    wrt::HResult hr =
        api.createString(kManagerClass.data(), static_cast<std::uint32_t>(kManagerClass.size()), className.Out());
    if (wrt::Failed(hr)) return core::FailWrap("request Windows media sessions", runtime.Failure(hr));
    wrt::Ref<wrt::SessionManagerStatics> statics;
    hr = api.getActivationFactory(className.get(), wrt::SessionManagerStatics::kIID,
                                  reinterpret_cast<void**>(statics.Out()));
    if (wrt::Failed(hr)) return core::FailWrap("request Windows media sessions", runtime.Failure(hr));
    if (!statics) return core::FailWrap("request Windows media sessions", runtime.Failure(wrt::kNoInterface));
    return statics;
}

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

    auto statics = requestStatics(**api, runtime);
    if (!statics) return std::unexpected(statics.error());
    return readMediaSessions(ctx, statics->get(), runtime);
}

// --- The session manager for the change events --------------------------------

struct MediaSessionHost::State {
    const Combase* api = nullptr;
    void* mtaCookie = nullptr;
    std::unique_ptr<SystemRuntime> runtime;
    wrt::Ref<wrt::SessionManager> manager;
};

core::Result<std::unique_ptr<MediaSessionHost>> MediaSessionHost::Open(const core::Context& ctx) {
    auto api = combase();
    if (!api) return core::FailWrap("initialize Windows Runtime", api.error());
    if ((*api)->incrementMTAUsage == nullptr) {
        return core::FailWrap("initialize Windows Runtime", core::Error::New("combase.dll has no CoIncrementMTAUsage"));
    }
    auto state = std::make_unique<State>();
    state->api = *api;
    state->runtime = std::make_unique<SystemRuntime>(**api);
    // The manager and its events live on the runtime's thread pool, not on
    // any thread of ours: keeping the process's multithreaded apartment
    // alive lets every thread (the watcher's included) use them.
    const wrt::HResult hr = (*api)->incrementMTAUsage(&state->mtaCookie);
    if (wrt::Failed(hr)) return core::FailWrap("initialize Windows Runtime", state->runtime->Failure(hr));
    std::unique_ptr<MediaSessionHost> host(new MediaSessionHost(std::move(state)));
    auto statics = requestStatics(*host->state_->api, *host->state_->runtime);
    if (!statics) return std::unexpected(statics.error());
    auto manager = requestSessionManager(ctx, statics->get(), *host->state_->runtime);
    if (!manager) return std::unexpected(manager.error());
    host->state_->manager = std::move(*manager);
    return host;
}

MediaSessionHost::MediaSessionHost(std::unique_ptr<State> state) : state_(std::move(state)) {}

MediaSessionHost::~MediaSessionHost() {
    state_->manager.Reset();
    if (state_->mtaCookie != nullptr) state_->api->decrementMTAUsage(state_->mtaCookie);
}

wrt::SessionManager* MediaSessionHost::Manager() const { return state_->manager.get(); }
wrt::Runtime& MediaSessionHost::Runtime() const { return *state_->runtime; }

}  // namespace nowplaying
