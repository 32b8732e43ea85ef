/*
 * POSIX file helpers. ReadFile reads a whole file in 16 KiB chunks, CreateDirectories climbs to
 * the first existing ancestor and makes each missing folder with mode 0700 on the way back down,
 * and WriteFileAtomic writes a randomly named temporary file beside the target, syncs and closes
 * it, then renames it over the target. pathError shapes each failure as "<op> <path>: <reason>"
 * and wraps errNotExist for ENOENT.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include "platform/fd_linux.h"
#include "platform/files.h"

namespace platform {

const core::Error errNotExist = core::Error::New("file does not exist");

namespace {

std::string errnoText(int err) {
    std::string text = std::strerror(err);
    // Only the first character changes, and only when it is an ASCII capital.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

core::Error pathError(std::string_view op, const std::string& path, int err) {
    std::string text = std::string(op) + " " + path + ": ";
    // ENOENT gets a fixed text and wraps errNotExist, so callers can test for a missing file by
    // cause.
    if (err == ENOENT) return core::Error::WithCause(text + "no such file or directory", errNotExist);
    return core::Error::New(text + errnoText(err));
}

// "a/b/c" gives "a/b", "/x" gives "/", and a bare name gives "."; "/" and "." are their own
// parents, which ends CreateDirectories' recursion.
std::string parentOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

core::Result<std::string> ReadFile(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(pathError("open", path, errno));
    std::string content;
    char buffer[16384];
    while (true) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            // A read cut short by a signal is retried rather than reported.
            if (errno == EINTR) continue;
            return std::unexpected(pathError("read", path, errno));
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

core::Status CreateDirectories(const std::string& path) {
    if (path.empty()) return {};
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return std::unexpected(core::Error::New("mkdir " + path + ": not a directory"));
    }
    std::string parent = parentOf(path);
    if (parent != path) {
        auto made = CreateDirectories(parent);
        if (!made) return made;
    }
    // EEXIST is accepted, since the folder may appear between the stat and the mkdir.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(pathError("mkdir", path, errno));
    }
    return {};
}

core::Status WriteFileAtomic(const std::string& path, std::string_view content) {
    std::string dir = parentOf(path);
    std::random_device random;
    std::string temp;
    int fd = -1;
    // O_EXCL makes open fail with EEXIST on a name already taken, so up to 100 random names are
    // tried; any other error ends the write at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = path + ".tmp-" + std::to_string(random());
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return std::unexpected(pathError("open", temp, errno));
    }
    if (fd < 0) return std::unexpected(core::Error::New("open " + temp + ": too many temporary files"));
    Fd file(fd);
    bool renamed = false;
    // Unlinks the temporary file on every return before the rename succeeds, so a failed write
    // leaves no stray ".tmp-" file.
    struct Cleanup {
        const std::string& temp;
        bool& renamed;
        ~Cleanup() {
            if (!renamed) ::unlink(temp.c_str());
        }
    } cleanup{temp, renamed};

    std::size_t written = 0;
    while (written < content.size()) {
        ssize_t n = ::write(file.get(), content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(pathError("write", temp, errno));
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(file.get()) != 0) return std::unexpected(pathError("sync", temp, errno));
    // release hands the descriptor to close so Fd's destructor does not close it a second time,
    // and a close error is reported rather than ignored.
    if (::close(file.release()) != 0) return std::unexpected(pathError("close", temp, errno));
    // The rename replaces the target in one step only within one filesystem, which is why the
    // temporary file is made next to it.
    if (::rename(temp.c_str(), path.c_str()) != 0) return std::unexpected(pathError("rename", path, errno));
    renamed = true;
    // Make the rename itself durable; a failure here leaves a complete file either way.
    Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());
    return {};
}

}  // namespace platform
