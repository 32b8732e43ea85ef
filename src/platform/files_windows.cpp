/*
 * Win32 file helpers: paths are widened to UTF-16 for the W calls, Handle closes a handle when it
 * goes, and pathError turns a Win32 error code into "<op> <path>: <reason>", wrapping errNotExist
 * for a missing file or folder. WriteFileAtomic creates a temporary file with CREATE_NEW, writes,
 * flushes and closes it, then moves it over the target, and its fail lambda deletes the temporary
 * file on any error after creation.
 */
#include <random>

#include "platform/files.h"
#include "platform/wide_windows.h"

namespace platform {

const core::Error errNotExist = core::Error::New("file does not exist");

namespace {

// Both INVALID_HANDLE_VALUE and null count as empty, and close marks the handle invalid, so the
// destructor never closes it twice.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    void reset(HANDLE h) {
        close();
        h_ = h;
    }
    // Returns CloseHandle's success, or true when there was nothing to close, so a failed close
    // can be reported.
    bool close() {
        if (!valid()) return true;
        bool ok = CloseHandle(h_) != 0;
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE h_;
};

core::Error pathError(std::string_view op, const std::string& path, DWORD code) {
    std::string text = std::string(op) + " " + path + ": " + win::ErrorText(code);
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        return core::Error::WithCause(std::move(text), errNotExist);
    }
    return core::Error::New(std::move(text));
}

std::string parentOf(const std::string& path) {
    auto slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return ".";
    // A path whose only separator comes first ("\x") yields "", which CreateDirectories treats as
    // nothing to make; "C:\a" yields "C:".
    return path.substr(0, slash);
}

}  // namespace

core::Result<std::string> ReadFile(const std::string& path) {
    // Sharing read, write and delete lets other programs keep using, replacing or removing the
    // file while it is read.
    Handle file(CreateFileW(win::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::unexpected(pathError("open", path, GetLastError()));
    std::string content;
    char buffer[16384];
    while (true) {
        DWORD n = 0;
        // This is the Win32 ReadFile, not this function; a successful read of zero bytes marks the
        // end of the file.
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) {
            return std::unexpected(pathError("read", path, GetLastError()));
        }
        if (n == 0) break;
        content.append(buffer, n);
    }
    return content;
}

core::Status CreateDirectories(const std::string& path) {
    if (path.empty()) return {};
    std::wstring wide = win::Widen(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
        return std::unexpected(core::Error::New("mkdir " + path + ": not a directory"));
    }
    std::string parent = parentOf(path);
    // Stop at a drive root ("C:") or when there is nothing above.
    if (parent != path && parent != "." && !(parent.size() == 2 && parent[1] == ':')) {
        auto made = CreateDirectories(parent);
        if (!made) return made;
    }
    // The profile folders are already private to the user; new folders
    // inherit their permissions.
    if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return std::unexpected(pathError("mkdir", path, GetLastError()));
    }
    return {};
}

core::Status WriteFileAtomic(const std::string& path, std::string_view content) {
    std::random_device random;
    std::string temp;
    Handle file(INVALID_HANDLE_VALUE);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = path + ".tmp-" + std::to_string(random());
        // CREATE_NEW fails with ERROR_FILE_EXISTS on a name already taken, so up to 100 random
        // names are tried; share mode 0 keeps others from opening the temporary file meanwhile.
        HANDLE h = CreateFileW(win::Widen(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            file.reset(h);
            break;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) return std::unexpected(pathError("open", temp, GetLastError()));
    }
    if (!file.valid()) return std::unexpected(core::Error::New("open " + temp + ": too many temporary files"));
    std::wstring wideTemp = win::Widen(temp);
    auto fail = [&](std::string_view op, const std::string& p) {
        // The code is read first, because closing and deleting may overwrite the last error.
        DWORD code = GetLastError();
        file.close();
        DeleteFileW(wideTemp.c_str());
        return std::unexpected(pathError(op, p, code));
    };

    std::size_t written = 0;
    while (written < content.size()) {
        // At most 1 MiB (1u << 20) goes to each call, so the size fits WriteFile's DWORD; 3 MiB of
        // content takes three full writes.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - written, 1u << 20));
        DWORD n = 0;
        if (!WriteFile(file.get(), content.data() + written, chunk, &n, nullptr)) return fail("write", temp);
        written += n;
    }
    if (!FlushFileBuffers(file.get())) return fail("sync", temp);
    if (!file.close()) return fail("close", temp);
    // MOVEFILE_REPLACE_EXISTING lets the move overwrite the old file, and MOVEFILE_WRITE_THROUGH
    // makes the call return only once the move has reached the disk.
    if (!MoveFileExW(wideTemp.c_str(), win::Widen(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return fail("rename", path);
    }
    return {};
}

}  // namespace platform
