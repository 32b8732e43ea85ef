/*
 * Keeps one running instance per user and id on Windows. Acquire builds a per-user key, window
 * class name, registered message id and mutex name. Then it loops: a newly created mutex makes
 * this launch Primary. Otherwise it looks for the first launch's message-only window and sends it
 * the message, becoming Secondary on the expected answer, and retrying until the context is done.
 * Listen, called later by the Primary, registers the class and creates that window with the State
 * pointer stored in its user data. WindowProc then runs the callback and answers for each later
 * launch.
 */
#include "shell/instance_lock_windows.h"

#include <sddl.h>

#include <chrono>
#include <thread>

#include "platform/wide_windows.h"

namespace shell {
namespace {

// What the running instance answers, so a launch knows it was heard by a
// Zevrun and not by some window that happens to share the name.
constexpr LRESULT kAnswer = 0x5A45;
// Bounds each send, so a busy first launch costs a later one at most this long per attempt.
constexpr UINT kAnswerLimitMs = 3000;
constexpr auto kLookAgain = std::chrono::milliseconds(50);

// Every process registering this same name gets the same message id, so both launches agree on it.
const wchar_t* const kMessageName = L"Zevrun.SecondLaunch";

// The user's security id as text ("S-1-5-21-..."); the user name when the
// token cannot be read.
std::wstring UserKey() {
    HANDLE token = nullptr;
    std::wstring key;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        // This first call only asks for the buffer size. A size of 0 skips the second call and
        // leaves the key empty.
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::string buffer(size, '\0');
        if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
            LPWSTR text = nullptr;
            if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
                key = text;
                LocalFree(text);
            }
        }
        CloseHandle(token);
    }
    // If both the SID and the user name fail, the key stays empty and the names carry no user
    // part.
    if (key.empty()) {
        wchar_t name[256];
        DWORD n = 256;
        if (GetUserNameW(name, &n)) key = name;
    }
    return key;
}

}  // namespace

// Heap-allocated so the address stored in the window's user data stays valid when the InstanceLock
// is moved, since a move only moves the pointer.
struct InstanceLock::State {
    Role role = Role::Primary;
    HANDLE mutex = nullptr;
    HWND window = nullptr;
    std::wstring className;
    std::wstring user;
    UINT message = 0;
    std::function<void()> onSecondLaunch;

    // Destroying the window stops later launches from finding it, and closing the handle gives up
    // this process's hold on the named mutex.
    ~State() {
        if (window != nullptr) DestroyWindow(window);
        if (mutex != nullptr) CloseHandle(mutex);
    }

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        // User data is zero until Listen sets it, so messages that arrive during window creation
        // go to the default procedure.
        auto* self = reinterpret_cast<State*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self != nullptr && msg == self->message) {
            if (self->onSecondLaunch) self->onSecondLaunch();
            // Answered whether or not a callback was set, so the later launch still ends.
            return kAnswer;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
};

InstanceLock::InstanceLock(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstanceLock::InstanceLock(InstanceLock&&) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&&) noexcept = default;
InstanceLock::~InstanceLock() = default;

InstanceLock::Role InstanceLock::GetRole() const { return state_->role; }

core::Result<InstanceLock> InstanceLock::Acquire(const core::Context& ctx, std::string_view id) {
    auto state = std::make_unique<State>();
    state->user = UserKey();
    state->className = L"Zevrun.Instance." + platform::win::Widen(id);
    // A zero id means the registration failed, and Acquire gives up before touching the mutex.
    state->message = RegisterWindowMessageW(kMessageName);
    if (state->message == 0) return std::unexpected(platform::win::LastError("register the second-launch message"));
    // The "Local\" prefix places the mutex in the session's namespace, and the user key makes it
    // distinct per user.
    const std::wstring mutexName = L"Local\\Zevrun.Instance." + platform::win::Widen(id) + L"." + state->user;

    for (;;) {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName.c_str());
        if (mutex == nullptr) return std::unexpected(platform::win::LastError("create the single-instance lock"));
        // CreateMutexW also succeeds on an existing mutex, so only ERROR_ALREADY_EXISTS tells the
        // launches apart. The lock is held by keeping the handle, not by owning the mutex, since
        // the initial owner is FALSE.
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            state->mutex = mutex;
            return InstanceLock(std::move(state));
        }
        // Dropping this handle keeps a later launch from holding the mutex alive. Once the first
        // launch ends, a following loop can create it anew and become Primary.
        CloseHandle(mutex);
        // HWND_MESSAGE limits the search to message-only windows, and the window title must equal
        // this user's key.
        HWND running = FindWindowExW(HWND_MESSAGE, nullptr, state->className.c_str(), state->user.c_str());
        if (running != nullptr) {
            DWORD pid = 0;
            GetWindowThreadProcessId(running, &pid);
            // Only the foreground process may hand the foreground on.
            AllowSetForegroundWindow(pid);
            DWORD_PTR answer = 0;
            // SMTO_ABORTIFHUNG gives up at once on a hung window. A failed send, or any answer
            // other than kAnswer, falls through to another try.
            if (SendMessageTimeoutW(running, state->message, 0, 0, SMTO_ABORTIFHUNG, kAnswerLimitMs, &answer) != 0 &&
                static_cast<LRESULT>(answer) == kAnswer) {
                state->role = Role::Secondary;
                return InstanceLock(std::move(state));
            }
        }
        // Checked only after a failed attempt, so at least one lookup is always made.
        if (ctx.Done()) return core::Fail("the running Zevrun did not answer");
        std::this_thread::sleep_for(kLookAgain);
    }
}

core::Status InstanceLock::Listen(std::function<void()> onSecondLaunch) {
    if (state_->role != Role::Primary) return core::Fail("only the first launch listens for later ones");
    // A second Listen would leave the first window's callback orphaned, so it is refused.
    if (state_->window != nullptr) return core::Fail("already listening for later launches");
    WNDCLASSW wc{};
    wc.lpfnWndProc = &State::WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = state_->className.c_str();
    // An already registered class is accepted, so the window is still created when the class
    // exists in this process.
    if (RegisterClassW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return std::unexpected(platform::win::LastError("register the single-instance window class"));
    }
    // Set before the window exists, so the first message WindowProc handles already finds the
    // callback.
    state_->onSecondLaunch = std::move(onSecondLaunch);
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, state_->className.c_str(), state_->user.c_str(), 0, 0, 0, 0, 0,
                                  HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (window == nullptr) return std::unexpected(platform::win::LastError("create the single-instance window"));
    // From here on, WindowProc finds this State and answers the registered message.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state_.get()));
    state_->window = window;
    return {};
}

}  // namespace shell
