#include <windows.h>

#include <atomic>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_runner.h"
#include "platform/wide_windows.h"

namespace platform {

namespace {

class Handle {
public:
    explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    HANDLE* out() {
        reset();
        return &h_;
    }
    void reset() {
        if (h_ != nullptr) CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_;
};

// One argument as the C runtime's parser reads it back: quoted when it holds
// white space or a quote (or is empty), backslashes doubled before a quote.
void appendArgument(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') backslashes = backslashes * 2 + 1;
        line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// The handles the child may inherit: only its own standard handles, so a
// run on another thread never holds this run's pipe open.
class InheritList {
public:
    explicit InheritList(std::initializer_list<HANDLE> handles) : handles_(handles) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_ = std::make_unique<unsigned char[]>(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        if (InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            list_ = list;
            if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                           handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
                DeleteProcThreadAttributeList(list_);
                list_ = nullptr;
            }
        }
    }
    ~InheritList() {
        if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
    }
    InheritList(const InheritList&) = delete;
    InheritList& operator=(const InheritList&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<HANDLE> handles_;
    std::unique_ptr<unsigned char[]> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// After the program has ended, how long its output may still take to drain.
constexpr DWORD kDrainGraceMillis = 2000;

}  // namespace

ProcessRun RunProcess(const core::Context& ctx, const std::string& program, const std::vector<std::string>& args,
                      std::size_t outputCap) {
    ProcessRun run;
    if (auto err = ctx.Err()) {
        run.status = core::Fail(*err);
        return run;
    }
    auto startError = [&] {
        run.status = core::Fail("start " + program + ": " + win::ErrorText(GetLastError()));
        return run;
    };

    const std::wstring programW = win::Widen(program);
    std::wstring line;
    appendArgument(line, programW);
    for (const std::string& arg : args) {
        line += L' ';
        appendArgument(line, win::Widen(arg));
    }

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle readEnd, writeEnd;
    if (!CreatePipe(readEnd.out(), writeEnd.out(), &inheritable, 0)) return startError();
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                             nullptr));
    if (input.get() == nullptr) return startError();

    // Everything the program starts joins its job, and closing the job's last
    // handle (or TerminateJobObject) ends them all.
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (job.get() == nullptr) return startError();
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);

    InheritList inherit{input.get(), writeEnd.get()};
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = writeEnd.get();
    startup.StartupInfo.hStdError = writeEnd.get();
    startup.lpAttributeList = inherit.get();
    // Suspended until it is in the job, so nothing it starts can escape;
    // without a console window, as the program itself is a window program.
    DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
    if (inherit.get() != nullptr) flags |= EXTENDED_STARTUPINFO_PRESENT;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(programW.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup.StartupInfo, &info)) {
        return startError();
    }
    Handle process(info.hProcess);
    Handle thread(info.hThread);
    if (!AssignProcessToJobObject(job.get(), process.get())) {
        run.status = core::Fail("start " + program + ": " + win::ErrorText(GetLastError()));
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), INFINITE);
        return run;
    }
    ResumeThread(thread.get());
    writeEnd.reset();
    input.reset();

    // The pipe is read on a thread of its own; the wait below watches the
    // process and the caller's context.
    OutputTail tail(outputCap);
    Handle readerDone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atomic<DWORD> readerId{0};
    std::thread reader([&] {
        readerId.store(GetCurrentThreadId());
        char buffer[65536];
        DWORD got = 0;
        while (ReadFile(readEnd.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
            tail.Append(std::string_view(buffer, got));
        }
        SetEvent(readerDone.get());
    });

    Handle cancelled(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    core::Subscription onDone = ctx.OnDone([event = cancelled.get()] { SetEvent(event); });
    const HANDLE waits[2] = {process.get(), cancelled.get()};
    const DWORD woke = WaitForMultipleObjects(cancelled.get() != nullptr ? 2 : 1, waits, FALSE, INFINITE);
    std::optional<core::Error> ended;
    if (woke != WAIT_OBJECT_0) ended = ctx.Err();
    // Ends the program if it still runs, and whatever it left running.
    TerminateJobObject(job.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);

    if (WaitForSingleObject(readerDone.get(), kDrainGraceMillis) != WAIT_OBJECT_0) {
        // Something outside the job holds the pipe: stop reading.
        if (HANDLE t = OpenThread(THREAD_TERMINATE, FALSE, readerId.load())) {
            CancelSynchronousIo(t);
            CloseHandle(t);
        }
    }
    reader.join();
    run.output = tail.Text();

    DWORD code = 0;
    if (ended) {
        run.status = core::Fail(*ended);
    } else if (!GetExitCodeProcess(process.get(), &code)) {
        run.status = std::unexpected(win::LastError("read the exit status of " + program));
    } else if (code != 0) {
        run.status = core::Fail("exit status " + std::to_string(code));
    }
    return run;
}

}  // namespace platform
