#include <windows.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "platform/folder_changes.h"
#include "platform/wide_windows.h"

// ReadDirectoryChangesW, overlapped, on a thread that waits for either its
// completion or the watch's end.
namespace platform {

namespace {

constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;

class Handle {
public:
    explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() {
        if (h_ != nullptr) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    HANDLE release() { return std::exchange(h_, nullptr); }

private:
    HANDLE h_;
};

class DirectoryChanges final : public FolderChanges {
public:
    DirectoryChanges(HANDLE folder, HANDLE stop, HANDLE done, FileNameFilter matters, std::function<void()> onChange)
        : folder_(folder), stop_(stop), done_(done), matters_(std::move(matters)), onChange_(std::move(onChange)) {
        // The first read is asked for before the watch is handed out: the
        // folder collects changes only from then on, and a change made right
        // after WatchFolder returns must be heard.
        if (!read()) {
            alive_.store(false);
            return;
        }
        thread_ = std::thread([this] { run(); });
    }
    ~DirectoryChanges() override {
        if (!thread_.joinable()) return;
        SetEvent(stop_.get());
        thread_.join();
    }
    bool Alive() const override { return alive_.load(); }

private:
    bool read() {
        overlapped_ = OVERLAPPED{};
        ResetEvent(done_.get());
        overlapped_.hEvent = done_.get();
        return ReadDirectoryChangesW(folder_.get(), buffer_.data(), static_cast<DWORD>(buffer_.size() * sizeof(DWORD)),
                                     FALSE, kFilter, nullptr, &overlapped_, nullptr) != FALSE;
    }

    void run() {
        do {
            const HANDLE waits[2] = {done_.get(), stop_.get()};
            const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
            DWORD got = 0;
            if (woken != WAIT_OBJECT_0) {
                // The read still refers to the buffer and the OVERLAPPED:
                // cancel it and wait for it to end before they go.
                CancelIoEx(folder_.get(), &overlapped_);
                GetOverlappedResult(folder_.get(), &overlapped_, &got, TRUE);
                return;
            }
            if (!GetOverlappedResult(folder_.get(), &overlapped_, &got, FALSE)) break;
            // Nothing returned: the changes overflowed the buffer and were
            // lost, so anything may have changed.
            bool changed = got == 0;
            const auto* base = reinterpret_cast<const char*>(buffer_.data());
            for (DWORD at = 0; got != 0 && at < got;) {
                const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + at);
                std::wstring_view name(info->FileName, info->FileNameLength / sizeof(WCHAR));
                if (matters_(win::Narrow(name))) changed = true;
                if (info->NextEntryOffset == 0) break;
                at += info->NextEntryOffset;
            }
            if (changed) onChange_();
        } while (read());
        // The folder went away, or the handle no longer answers.
        alive_.store(false);
        onChange_();
    }

    Handle folder_;
    Handle stop_;
    Handle done_;
    FileNameFilter matters_;
    std::function<void()> onChange_;
    // DWORD-aligned, as the records require.
    std::vector<DWORD> buffer_ = std::vector<DWORD>(16 * 1024 / sizeof(DWORD));
    OVERLAPPED overlapped_{};
    std::atomic<bool> alive_{true};
    std::thread thread_;
};

}  // namespace

core::Result<std::unique_ptr<FolderChanges>> WatchFolder(const std::string& folder, FileNameFilter matters,
                                                         std::function<void()> onChange) {
    // Deleting or renaming the folder stays possible while it is watched.
    Handle handle(CreateFileW(win::Widen(folder).c_str(), FILE_LIST_DIRECTORY,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (handle.get() == nullptr) return std::unexpected(win::LastError("watch " + folder));
    Handle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (stop.get() == nullptr || done.get() == nullptr) return std::unexpected(win::LastError("watch " + folder));
    auto watch = std::make_unique<DirectoryChanges>(handle.release(), stop.release(), done.release(),
                                                    std::move(matters), std::move(onChange));
    if (!watch->Alive()) return std::unexpected(win::LastError("watch " + folder));
    return std::unique_ptr<FolderChanges>(std::move(watch));
}

}  // namespace platform
