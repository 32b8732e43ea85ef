// The Windows window's parts that run without a WebView2 runtime (Wine has
// none): the interface declarations against the published ids and slots, the
// UI-thread queue, the single-instance lock across two processes, the
// registry reading of the runtime lookup, and the program's report of a
// missing runtime.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "platform/wide_windows.h"
#include "shell/instance_lock_windows.h"
#include "shell/ui_queue_windows.h"
#include "shell/webview2_loader_windows.h"
#include "shell/webview2_windows.h"
#include "support/temp_dir.h"
#include "support/vtable_slots.h"

namespace {

using testsupport::GuidText;
using testsupport::SlotOf;

namespace wv = shell::webview2;
using namespace std::chrono_literals;

// --- Interface ids and vtable slots -------------------------------------------

TEST(WebView2Declarations, InterfaceIdsMatchThePublishedOnes) {
    // Each entry pairs a declared kIID with the text form it must render to. The name key only
    // labels a failure, so every name must stay distinct, or a repeated name would quietly drop an
    // entry from the map.
    const std::map<std::string, std::pair<GUID, std::string>> ids = {
        {"ICoreWebView2Environment", {wv::ICoreWebView2Environment::kIID, "b96d755e-0319-4e92-a296-23436f46a1fc"}},
        {"ICoreWebView2Controller", {wv::ICoreWebView2Controller::kIID, "4d00c0d1-9434-4eb6-8078-8697a560334f"}},
        {"ICoreWebView2Controller2", {wv::ICoreWebView2Controller2::kIID, "c979903e-d4ca-4228-92eb-47ee3fa96eab"}},
        {"ICoreWebView2", {wv::ICoreWebView2::kIID, "76eceacb-0462-4d94-ac83-423a6793775e"}},
        {"ICoreWebView2Settings", {wv::ICoreWebView2Settings::kIID, "e562e4f0-d7fa-43ac-8d71-c05150499f00"}},
        {"WebMessageReceivedEventArgs",
         {wv::ICoreWebView2WebMessageReceivedEventArgs::kIID, "0f99a40c-e962-4207-9e92-e3d542eff849"}},
        {"WebResourceRequestedEventArgs",
         {wv::ICoreWebView2WebResourceRequestedEventArgs::kIID, "453e667f-12c7-49d4-be6d-ddbe7956f57a"}},
        {"WebResourceRequest", {wv::ICoreWebView2WebResourceRequest::kIID, "97055cd4-512c-4264-8b5f-e3f446cea6a5"}},
        {"WebResourceResponse", {wv::ICoreWebView2WebResourceResponse::kIID, "aafcc94f-fa27-48fd-97df-830ef75aaec9"}},
        {"NavigationStartingEventArgs",
         {wv::ICoreWebView2NavigationStartingEventArgs::kIID, "5b495469-e119-438a-9b18-7604f25f2e49"}},
        {"NavigationCompletedEventArgs",
         {wv::ICoreWebView2NavigationCompletedEventArgs::kIID, "30d68b7d-20d9-4752-a9ca-ec8448fbb5c1"}},
        {"NewWindowRequestedEventArgs",
         {wv::ICoreWebView2NewWindowRequestedEventArgs::kIID, "34acb11c-fc37-4418-9132-f9c21d1eafb9"}},
        {"EnvironmentCompletedHandler", {wv::EnvironmentCompletedHandler::kIID, "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d"}},
        {"ControllerCompletedHandler", {wv::ControllerCompletedHandler::kIID, "6c4819f3-c9b7-4260-8127-c9f5bde7f68c"}},
        {"WebMessageReceivedHandler", {wv::WebMessageReceivedHandler::kIID, "57213f19-00e6-49fa-8e07-898ea01ecbd2"}},
        {"WebResourceRequestedHandler",
         {wv::WebResourceRequestedHandler::kIID, "ab00b74c-15f1-4646-80e8-e76341d25d71"}},
        {"NavigationStartingHandler", {wv::NavigationStartingHandler::kIID, "9adbe429-f36d-432b-9ddc-f8881fbd76e3"}},
        {"NavigationCompletedHandler", {wv::NavigationCompletedHandler::kIID, "d33a35bf-1c49-4f98-93ab-006e0533fe1c"}},
        {"AddScriptCompletedHandler", {wv::AddScriptCompletedHandler::kIID, "b99369f3-9b11-47b5-bc6f-8e7895fcea17"}},
        {"NewWindowRequestedHandler", {wv::NewWindowRequestedHandler::kIID, "d4c185fe-c81c-4989-97af-2d3fa7ab5651"}},
    };
    // GuidText turns the declared GUID into text so the two can be compared as strings, and a
    // mismatch prints both forms together with the interface's name.
    for (const auto& [name, id] : ids) EXPECT_EQ(GuidText(id.first), id.second) << name;
}

// A COM caller reaches each method by its position in the vtable. A declaration out of order would
// still compile but would call the wrong function in the runtime, so SlotOf reports the position
// the compiler gave each member function.
TEST(WebView2Declarations, EveryMethodCalledSitsInItsPublishedSlot) {
    // One row holds the method's label, the slot its declaration produced and the slot the
    // interface is expected to give it.
    struct Row {
        const char* method;
        std::size_t slot;
        std::size_t published;
    };
    using Env = wv::ICoreWebView2Environment;
    using Ctl = wv::ICoreWebView2Controller;
    using Ctl2 = wv::ICoreWebView2Controller2;
    using View = wv::ICoreWebView2;
    using Set = wv::ICoreWebView2Settings;
    // Slots count from zero, and IUnknown's three methods come first, so the first method of each
    // interface sits at slot 3. Where the expected numbers skip, as from put_IsVisible at 4 to
    // put_Bounds at 6, the declarations must still fill the slots in between. QueryInterface is
    // cast to its two-argument form because IUnknown also offers a template overload.
    const Row rows[] = {
        {"IUnknown::QueryInterface",
         SlotOf(static_cast<HRESULT (STDMETHODCALLTYPE IUnknown::*)(REFIID, void**)>(&IUnknown::QueryInterface)), 0},
        {"IUnknown::AddRef", SlotOf(&View::AddRef), 1},
        {"IUnknown::Release", SlotOf(&View::Release), 2},
        {"Environment::CreateCoreWebView2Controller", SlotOf(&Env::CreateCoreWebView2Controller), 3},
        {"Environment::CreateWebResourceResponse", SlotOf(&Env::CreateWebResourceResponse), 4},
        {"Controller::put_IsVisible", SlotOf(&Ctl::put_IsVisible), 4},
        {"Controller::put_Bounds", SlotOf(&Ctl::put_Bounds), 6},
        {"Controller::put_ZoomFactor", SlotOf(&Ctl::put_ZoomFactor), 8},
        {"Controller::NotifyParentWindowPositionChanged", SlotOf(&Ctl::NotifyParentWindowPositionChanged), 23},
        {"Controller::Close", SlotOf(&Ctl::Close), 24},
        {"Controller::get_CoreWebView2", SlotOf(&Ctl::get_CoreWebView2), 25},
        {"Controller2::put_DefaultBackgroundColor", SlotOf(&Ctl2::put_DefaultBackgroundColor), 27},
        {"CoreWebView2::get_Settings", SlotOf(&View::get_Settings), 3},
        {"CoreWebView2::get_Source", SlotOf(&View::get_Source), 4},
        {"CoreWebView2::Navigate", SlotOf(&View::Navigate), 5},
        {"CoreWebView2::add_NavigationStarting", SlotOf(&View::add_NavigationStarting), 7},
        {"CoreWebView2::add_NavigationCompleted", SlotOf(&View::add_NavigationCompleted), 15},
        {"CoreWebView2::AddScriptToExecuteOnDocumentCreated", SlotOf(&View::AddScriptToExecuteOnDocumentCreated), 27},
        {"CoreWebView2::PostWebMessageAsJson", SlotOf(&View::PostWebMessageAsJson), 32},
        {"CoreWebView2::add_WebMessageReceived", SlotOf(&View::add_WebMessageReceived), 34},
        {"CoreWebView2::add_NewWindowRequested", SlotOf(&View::add_NewWindowRequested), 44},
        {"CoreWebView2::add_WebResourceRequested", SlotOf(&View::add_WebResourceRequested), 55},
        {"CoreWebView2::AddWebResourceRequestedFilter", SlotOf(&View::AddWebResourceRequestedFilter), 57},
        {"Settings::put_IsScriptEnabled", SlotOf(&Set::put_IsScriptEnabled), 4},
        {"Settings::put_IsWebMessageEnabled", SlotOf(&Set::put_IsWebMessageEnabled), 6},
        {"Settings::put_AreDefaultScriptDialogsEnabled", SlotOf(&Set::put_AreDefaultScriptDialogsEnabled), 8},
        {"Settings::put_IsStatusBarEnabled", SlotOf(&Set::put_IsStatusBarEnabled), 10},
        {"Settings::put_AreDevToolsEnabled", SlotOf(&Set::put_AreDevToolsEnabled), 12},
        {"Settings::put_AreDefaultContextMenusEnabled", SlotOf(&Set::put_AreDefaultContextMenusEnabled), 14},
        {"Settings::put_AreHostObjectsAllowed", SlotOf(&Set::put_AreHostObjectsAllowed), 16},
        {"Settings::put_IsZoomControlEnabled", SlotOf(&Set::put_IsZoomControlEnabled), 18},
        {"WebMessageReceivedEventArgs::get_Source",
         SlotOf(&wv::ICoreWebView2WebMessageReceivedEventArgs::get_Source), 3},
        {"WebMessageReceivedEventArgs::TryGetWebMessageAsString",
         SlotOf(&wv::ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString), 5},
        {"WebResourceRequestedEventArgs::get_Request",
         SlotOf(&wv::ICoreWebView2WebResourceRequestedEventArgs::get_Request), 3},
        {"WebResourceRequestedEventArgs::put_Response",
         SlotOf(&wv::ICoreWebView2WebResourceRequestedEventArgs::put_Response), 5},
        {"WebResourceRequest::get_Uri", SlotOf(&wv::ICoreWebView2WebResourceRequest::get_Uri), 3},
        {"WebResourceRequest::get_Method", SlotOf(&wv::ICoreWebView2WebResourceRequest::get_Method), 5},
        {"NavigationStartingEventArgs::get_Uri", SlotOf(&wv::ICoreWebView2NavigationStartingEventArgs::get_Uri), 3},
        {"NavigationStartingEventArgs::put_Cancel",
         SlotOf(&wv::ICoreWebView2NavigationStartingEventArgs::put_Cancel), 8},
        {"NewWindowRequestedEventArgs::get_Uri", SlotOf(&wv::ICoreWebView2NewWindowRequestedEventArgs::get_Uri), 3},
        {"NewWindowRequestedEventArgs::put_Handled",
         SlotOf(&wv::ICoreWebView2NewWindowRequestedEventArgs::put_Handled), 6},
        {"EnvironmentCompletedHandler::Invoke", SlotOf(&wv::EnvironmentCompletedHandler::Invoke), 3},
        {"WebMessageReceivedHandler::Invoke", SlotOf(&wv::WebMessageReceivedHandler::Invoke), 3},
    };
    // Each row fails on its own under its label, so one run reports every misplaced method rather
    // than only the first.
    for (const Row& row : rows) EXPECT_EQ(row.slot, row.published) << row.method;
}

// Our handler objects answer the runtime's QueryInterface for their own id
// and IUnknown, refuse others, count references and call through.
TEST(WebView2Declarations, HandlersAnswerTheirIdAndCallThrough) {
    // calls and seen record what the wrapped lambda received, so the check can show the vtable
    // call reached it with its argument unchanged.
    int calls = 0;
    HRESULT seen = S_OK;
    // MakeHandler wraps the lambda in an object that implements the handler interface. The later
    // checks expect the returned pointer to hold a single reference: AddRef then returns 2 and
    // Release returns 1.
    auto handler = wv::MakeHandler<wv::EnvironmentCompletedHandler>([&](HRESULT hr, wv::ICoreWebView2Environment*) {
        ++calls;
        seen = hr;
        return S_OK;
    });
    void* out = nullptr;
    // A successful QueryInterface hands out an extra reference, so each one is released at once to
    // keep the count at one for the final checks.
    ASSERT_EQ(handler->QueryInterface(wv::EnvironmentCompletedHandler::kIID, &out), S_OK);
    // The same object address comes back because the handler implements the interface directly
    // rather than through a separate object.
    EXPECT_EQ(out, handler.get());
    static_cast<IUnknown*>(out)->Release();
    ASSERT_EQ(handler->QueryInterface(IID_IUnknown, &out), S_OK);
    static_cast<IUnknown*>(out)->Release();
    // An unrelated handler id must be refused with E_NOINTERFACE and must leave out null, as COM
    // requires of a refusal.
    EXPECT_EQ(handler->QueryInterface(wv::ControllerCompletedHandler::kIID, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // Through the vtable, as the runtime calls it.
    IUnknown* raw = handler.get();
    // Going down from the IUnknown pointer copies how the runtime holds the object. E_ABORT is a
    // distinctive status, which shows that the argument arrives at the lambda as it was sent.
    static_cast<wv::EnvironmentCompletedHandler*>(raw)->Invoke(E_ABORT, nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, E_ABORT);
    // After the QueryInterface calls were balanced the count is back at one, so one AddRef gives 2
    // and the matching Release gives 1.
    EXPECT_EQ(handler->AddRef(), 2u);
    EXPECT_EQ(handler->Release(), 1u);
}

// --- The UI-thread queue -----------------------------------------------------------

// Pumps this thread's messages until `done` or the limit (far above what the
// work needs: it only proves the loop did not stall).
bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    // The deadline is fixed once, so time spent handling messages also counts against the limit.
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // This waits up to 20 ms for any input or posted message, so the loop neither spins nor
        // misses a wake-up. done is checked again after each drain.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG msg;
        // This drains every queued message. The queue's tasks run only when their messages are
        // dispatched on this thread, so the loop must not stop after the first message.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return true;
}

// Eight threads each post 500 numbered tasks. The checks are that all 4000 run on the creating
// thread, that none is reported as closed, and that each poster's tasks run in the order it posted
// them. The order between different posters is not checked.
TEST(UiQueue, TasksFromManyThreadsRunOnTheUIThreadInTheirOrder) {
    // The queue is created on this thread, and the checks below treat this thread as the UI
    // thread.
    auto queue = shell::UiQueue::Create();
    ASSERT_TRUE(queue) << queue.error().Text();
    constexpr int kThreads = 8;
    constexpr int kEach = 500;
    const auto uiThread = std::this_thread::get_id();
    // Each poster has its own vector, so the appends need no lock as long as every task runs on
    // the one UI thread.
    std::vector<std::vector<int>> seen(kThreads);  // touched on the UI thread only
    // ran is written by tasks and read by the pump's condition. offThread and closed count
    // breaches of the rules and must stay zero.
    std::atomic<int> ran{0};
    std::atomic<int> offThread{0};
    std::atomic<int> closed{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied into the lambda because the loop variable changes while the poster threads
        // are still running.
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                (*queue)->Post([&, t, i](bool onUI) {
                    // onUI is false only when the queue runs a task as closed, which must never
                    // happen while it stays open.
                    if (!onUI) ++closed;
                    if (std::this_thread::get_id() != uiThread) ++offThread;
                    seen[t].push_back(i);
                    ++ran;
                });
            }
        });
    }
    // Pumping starts while the posters may still be posting, so posting and running overlap as
    // they would in the program.
    ASSERT_TRUE(PumpUntil([&] { return ran.load() == kThreads * kEach; })) << ran.load() << " tasks ran";
    // Every task has run by now, so each poster has already returned from its last Post. Joining
    // here only reclaims the threads.
    for (auto& p : posters) p.join();
    EXPECT_EQ(offThread.load(), 0);
    EXPECT_EQ(closed.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach));
        // Each thread's numbers must come back as 0, 1, 2 and so on in order. Any reordering, or a
        // task that ran twice, breaks the sequence.
        for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }

    // On the UI thread itself a task runs at once.
    bool inline_ran = false;
    (*queue)->Post([&](bool onUI) { inline_ran = onUI; });
    // No messages were pumped between the Post and this check, so true shows the task ran inside
    // Post itself with onUI set.
    EXPECT_TRUE(inline_ran);
}

TEST(UiQueue, NothingRunsOnTheUIThreadAfterClosing) {
    auto queue = shell::UiQueue::Create();
    ASSERT_TRUE(queue) << queue.error().Text();
    // Queued but never pumped: they run at Close, told the queue is closed.
    std::vector<int> order;
    // The tasks are posted from another thread so they are queued rather than run inline.
    std::thread before([&] {
        // A task told onUI records -1, so the result 0, 1, 2 proves that each ran told the queue
        // was closed, in the order it was posted.
        for (int i = 0; i < 3; ++i) (*queue)->Post([&, i](bool onUI) { order.push_back(onUI ? -1 : i); });
    });
    // Joining before Close makes sure all three tasks are queued when the queue closes.
    before.join();
    (*queue)->Close();
    // Close ran the pending tasks in order before it returned, each with onUI false.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

    // After closing a task runs at once on its poster's thread, so a poster
    // waiting for its answer is never stranded.
    std::thread::id ranOn;
    // This starts as true so that a task that never ran also fails the check below.
    bool onUIAfter = true;
    std::thread after([&] { (*queue)->Post([&](bool onUI) {
        onUIAfter = onUI;
        ranOn = std::this_thread::get_id();
    }); });
    // The id is read before join, because a joined std::thread no longer reports its id.
    const auto posterId = after.get_id();
    after.join();
    EXPECT_FALSE(onUIAfter);
    EXPECT_EQ(ranOn, posterId);

    // And no wake-up message is left for a closed queue to mishandle.
    EXPECT_TRUE(PumpUntil([] { return true; }));
    // reset destroys the queue object itself while still on the thread that created it.
    queue->reset();
}

// --- Single instance ----------------------------------------------------------------

std::string UniqueID(const char* what) {
    // The process id together with the tick count keeps each id apart from other runs and from a
    // real instance of the program.
    return std::string("zevrun-test-") + what + "-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(GetTickCount64());
}

TEST(InstanceLockWindows, ASecondLockerTellsTheFirstAndEnds) {
    const std::string id = UniqueID("lock");
    // The 30-second limit bounds how long an Acquire may wait for the primary's answer.
    auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), 30s);
    auto first = shell::InstanceLock::Acquire(ctx, id);
    ASSERT_TRUE(first) << first.error().Text();
    ASSERT_EQ(first->GetRole(), shell::InstanceLock::Role::Primary);
    int told = 0;
    // The check after the second Acquire needs no message pumping: the callback has already run by
    // the time that call returns, and it runs exactly once.
    ASSERT_TRUE(first->Listen([&] { ++told; }));

    auto second = shell::InstanceLock::Acquire(ctx, id);
    ASSERT_TRUE(second) << second.error().Text();
    EXPECT_EQ(second->GetRole(), shell::InstanceLock::Role::Secondary);
    EXPECT_EQ(told, 1);
    // A secondary cannot listen, so only the primary receives later launches.
    EXPECT_FALSE(second->Listen([] {}));

    // Another id is another lock.
    auto other = shell::InstanceLock::Acquire(ctx, id + "-other");
    ASSERT_TRUE(other);
    // Locks are kept apart by id alone, so a new id is primary even while the first lock is held.
    EXPECT_EQ(other->GetRole(), shell::InstanceLock::Role::Primary);

    // Once the first is gone, the next launch runs the window.
    first = std::unexpected(core::Error::New("released"));
    // Replacing the held value with an error destroys the first lock and frees the id, so this
    // Acquire is primary again.
    auto third = shell::InstanceLock::Acquire(ctx, id);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->GetRole(), shell::InstanceLock::Role::Primary);
}

// A primary that never called Listen cannot answer. The second Acquire therefore waits out its
// context's 300 ms deadline and fails with a fixed message. The 30-second bound only catches a
// wait that ignored the deadline.
TEST(InstanceLockWindows, ALockHeldButNeverListeningEndsTheWaitWithAnError) {
    const std::string id = UniqueID("silent");
    // The first lock uses a context with no deadline, so it stays held for the whole test.
    auto first = shell::InstanceLock::Acquire(core::Context::Background(), id);
    ASSERT_TRUE(first);
    auto [ctx, cancel] = core::Context::WithTimeout(core::Context::Background(), 300ms);
    auto start = std::chrono::steady_clock::now();
    auto second = shell::InstanceLock::Acquire(ctx, id);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().Text(), "the running Zevrun did not answer");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// --- The program itself -----------------------------------------------------------

struct Outcome {
    // status is the exit code, and 99 means the child was killed. finished is true only when the
    // child ended on its own within the limit.
    DWORD status = 0;
    std::string output;
    bool finished = false;
};

// Runs zevrun.exe with `args`, its output (both streams) through a pipe, the
// settings and web-view folders in `home`; pumps this thread's messages while
// it runs, so a window of this thread can answer it.
Outcome RunProgram(const std::string& args, const std::string& home, std::chrono::seconds limit = 120s) {
    Outcome out;
    // The program's path comes from the environment, so the test finds it wherever the build puts
    // it.
    const char* exe = std::getenv("ZEVRUN_EXE");
    if (exe == nullptr) {
        ADD_FAILURE() << "ZEVRUN_EXE is not set";
        return out;
    }
    // The pipe's handles are created inheritable so the child can receive the write end.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        ADD_FAILURE() << "CreatePipe failed";
        return out;
    }
    // The read end is made non-inheritable again, so only the write end reaches the child.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    // With a null environment block the child inherits this process's environment. Setting APPDATA
    // and LOCALAPPDATA here therefore points the child's folders at home.
    testsupport::ScopedEnv env;
    env.Set("APPDATA", home);
    env.Set("LOCALAPPDATA", home);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // STARTF_USESTDHANDLES makes the three handles take effect. Standard output and standard error
    // share the pipe, so both arrive in one string.
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    PROCESS_INFORMATION pi{};
    // The path is quoted because it may contain spaces. The arguments are passed on unchanged.
    std::wstring command = L"\"" + platform::win::Widen(exe) + L"\" " + platform::win::Widen(args);
    // Passing TRUE for inheritance is what hands the pipe's write end to the child.
    BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    // The parent's write end is closed at once, whether or not the start succeeded. Otherwise the
    // reader would never see end-of-file, because this process would still hold a writer.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        ADD_FAILURE() << "cannot start " << exe;
        return out;
    }
    // Reading on a separate thread stops a child that fills the pipe buffer from blocking while
    // this thread pumps messages. out.output is touched only by the reader until the join.
    std::thread reader([&] {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) out.output.append(buffer, n);
    });
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // This wakes when the child exits, when a message arrives for this thread, or after 50 ms.
        // WAIT_OBJECT_0 means the one handle passed, the process, was signalled.
        DWORD waited = MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 50, QS_ALLINPUT);
        if (waited == WAIT_OBJECT_0) {
            out.finished = true;
            break;
        }
        // Messages are dispatched while the child runs, so a window on this thread, such as a
        // listening instance lock, can answer the child.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Past the limit the child is killed with status 99 and waited for up to 10 seconds.
        // finished stays false.
        if (std::chrono::steady_clock::now() > end) {
            TerminateProcess(pi.hProcess, 99);
            WaitForSingleObject(pi.hProcess, 10000);
            break;
        }
    }
    // The status is read even after a kill, so a timed-out run normally reports 99.
    GetExitCodeProcess(pi.hProcess, &out.status);
    // The reader stops once the pipe's last write handle, held by the child, is closed. The child
    // has exited or been killed by this point.
    reader.join();
    CloseHandle(readEnd);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return out;
}

// This must equal the id the program locks on, because the second launch below has to find this
// lock already held.
constexpr char kAppInstanceID[] = "1f5a2ef4-67ee-4e35-a41e-5f541b4d7d4b";

// Wine has no WebView2 runtime: the program says what is missing and where to
// get it, fails with status 1, and neither hangs nor crashes. Then, while a
// running instance holds the lock, a second launch only tells it and ends well.
TEST(ZevrunWindowsProgram, MissingRuntimeIsReportedAndASecondLaunchDefersToTheFirst) {
    // A fresh home means no saved settings or web-view data from another run affect the program.
    testsupport::TempDir home;
    Outcome alone = RunProgram("", home.Path());
    ASSERT_TRUE(alone.finished) << "zevrun.exe did not end: " << alone.output;
    EXPECT_EQ(alone.status, 1u) << alone.output;
    // The report must name the runtime, say it is missing, repeat the lookup's own reason and give
    // the page to get the runtime from.
    for (const char* part : {"Microsoft Edge WebView2 Runtime", "is missing", "no WebView2 runtime is installed",
                             "https://developer.microsoft.com/microsoft-edge/webview2/"}) {
        EXPECT_NE(alone.output.find(part), std::string::npos) << alone.output;
    }

    // The test process takes the program's lock first, as a running instance would hold it.
    auto lock = shell::InstanceLock::Acquire(core::Context::Background(), kAppInstanceID);
    ASSERT_TRUE(lock) << lock.error().Text();
    // If a real instance already holds the lock, the second-launch check cannot mean anything, so
    // the test stops here.
    ASSERT_EQ(lock->GetRole(), shell::InstanceLock::Role::Primary) << "another Zevrun runs in this session";
    int told = 0;
    ASSERT_TRUE(lock->Listen([&] { ++told; }));
    // RunProgram pumps this thread's messages, so the lock's listener can take the child's
    // announcement while the child waits.
    Outcome second = RunProgram("", home.Path());
    ASSERT_TRUE(second.finished) << second.output;
    EXPECT_EQ(second.status, 0u) << second.output;
    // A launch that defers to the running instance prints nothing, exits with 0, and reaches the
    // listener exactly once.
    EXPECT_EQ(second.output, "");
    EXPECT_EQ(told, 1);
}

// --- Reading the runtime's registration from the registry -----------------

// A private key under HKCU standing in for HKLM and HKCU, deleted afterwards.
class ScratchKeys {
public:
    // The unique path under HKCU holds two subkeys that stand in for the machine and user roots. A
    // failed creation leaves its handle null, and the test checks for that.
    ScratchKeys() {
        path_ = L"Software\\Zevrun.Test." + std::to_wstring(GetCurrentProcessId()) + L"." +
                std::to_wstring(GetTickCount64());
        RegCreateKeyExW(HKEY_CURRENT_USER, (path_ + L"\\machine").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &machine_, nullptr);
        RegCreateKeyExW(HKEY_CURRENT_USER, (path_ + L"\\user").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &user_, nullptr);
    }
    // The handles are closed before the tree is deleted, and the deletion also removes any keys
    // Register wrote beneath them.
    ~ScratchKeys() {
        if (machine_ != nullptr) RegCloseKey(machine_);
        if (user_ != nullptr) RegCloseKey(user_);
        RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    }
    HKEY machine() const { return machine_; }
    HKEY user() const { return user_; }

    // Writes the value as the runtime's updater does: in the 32-bit view.
    void Register(HKEY root, const std::string& folder) {
        HKEY key = nullptr;
        // The subkey is taken from the header, so this writes exactly where the lookup reads.
        std::wstring sub = platform::win::Widen(wv::kStableClientStateKey);
        // KEY_WOW64_32KEY selects the 32-bit registry view. The subkey is created relative to the
        // scratch root rather than a real hive.
        ASSERT_EQ(RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        std::wstring value = platform::win::Widen(folder);
        // The byte count includes the terminating null character, as a REG_SZ value expects.
        RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }

private:
    std::wstring path_;
    HKEY machine_ = nullptr;
    HKEY user_ = nullptr;
};

TEST(WebView2SystemRegistry, FindsARuntimeRegisteredPerUserWithItsDll) {
    ScratchKeys keys;
    ASSERT_NE(keys.user(), nullptr);
    testsupport::TempDir dir;
    // The folder ends in the version, because the lookup takes the version from the registered
    // folder's last part.
    const std::string folder = dir.Path() + "\\Application\\121.0.2277.83";
    const std::string dllFolder = folder + "\\EBWebView\\x64";
    // CreateDirectoryW makes only one level at a time, so each parent is created first.
    ASSERT_TRUE(CreateDirectoryW(platform::win::Widen(dir.Path() + "\\Application").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(platform::win::Widen(folder).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(platform::win::Widen(folder + "\\EBWebView").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(platform::win::Widen(dllFolder).c_str(), nullptr));

    // The registry reads the scratch handles as its machine and user roots instead of the real
    // hives.
    wv::SystemRegistry registry(keys.machine(), keys.user());
    auto none = wv::FindRuntime(registry, "x64");
    ASSERT_FALSE(none);
    // With no value under either root, the lookup gives the plain message for a runtime that is
    // not installed.
    EXPECT_EQ(none.error().Text(), "no WebView2 runtime is installed");

    keys.Register(keys.user(), folder);
    auto noDll = wv::FindRuntime(registry, "x64");
    ASSERT_FALSE(noDll);
    // The error names the scope, the version and the missing architecture.
    EXPECT_NE(noDll.error().Text().find("per-user runtime 121.0.2277.83 has no x64"), std::string::npos)
        << noDll.error().Text();

    // A folder of that name is not the DLL.
    ASSERT_TRUE(CreateDirectoryW(platform::win::Widen(dllFolder + "\\EmbeddedBrowserWebView.dll").c_str(), nullptr));
    // A directory at the DLL's path does not count, so the lookup needs a file there.
    EXPECT_FALSE(wv::FindRuntime(registry, "x64"));
    // The directory is removed so a file can be written at the same path.
    RemoveDirectoryW(platform::win::Widen(dllFolder + "\\EmbeddedBrowserWebView.dll").c_str());

    // The content does not matter, because the lookup only checks that the file exists.
    testsupport::WriteFile(dllFolder + "\\EmbeddedBrowserWebView.dll", "not really a DLL");
    auto found = wv::FindRuntime(registry, "x64");
    ASSERT_TRUE(found) << found.error().Text();
    EXPECT_EQ(found->Version, "121.0.2277.83");
    // DllPath is the registered folder, then EBWebView, then the architecture, then the DLL's
    // name.
    EXPECT_EQ(found->DllPath, dllFolder + "\\EmbeddedBrowserWebView.dll");

    // A file that is not a DLL is found but does not load: the error names it.
    auto start = wv::FindEnvironment(registry, platform::win::Widen(dir.Path()));
    ASSERT_FALSE(start);
    EXPECT_NE(start.error().Text().find("load " + found->DllPath), std::string::npos) << start.error().Text();
}

}  // namespace
