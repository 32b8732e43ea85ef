#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/processes.h"

// Read from /proc on every look of the now-playing chain (every 1.5 s), so
// each process costs one readlink, and the command line is read only for the
// processes whose executable link cannot be read (other users' processes).
namespace platform {

namespace {

std::string_view baseName(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool parsePid(const char* text, std::uint32_t& pid) {
    if (*text == '\0') return false;
    std::uint64_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(*p - '0');
        if (value > UINT32_MAX) return false;
    }
    pid = static_cast<std::uint32_t>(value);
    return true;
}

// The base name of the executable the link points to, or "" with errno set.
// A binary replaced or removed while it runs reads "/path/name (deleted)".
std::string exeName(int procFd, std::uint32_t pid) {
    char link[32];
    std::snprintf(link, sizeof link, "%u/exe", static_cast<unsigned>(pid));
    char target[4096];
    errno = 0;
    ssize_t n = ::readlinkat(procFd, link, target, sizeof target);
    if (n <= 0) return {};
    if (static_cast<std::size_t>(n) >= sizeof target) {
        errno = ENAMETOOLONG;
        return {};
    }
    std::string_view path(target, static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
    return std::string(baseName(path));
}

// The base name of the first command-line word, which ends at the first NUL.
std::string firstCommandWord(int procFd, std::uint32_t pid) {
    char file[32];
    std::snprintf(file, sizeof file, "%u/cmdline", static_cast<unsigned>(pid));
    int fd = ::openat(procFd, file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string word;
    char buffer[512];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const char* end = static_cast<const char*>(std::memchr(buffer, '\0', static_cast<std::size_t>(n)));
        if (end != nullptr) {
            word.append(buffer, static_cast<std::size_t>(end - buffer));
            break;
        }
        word.append(buffer, static_cast<std::size_t>(n));
        // No executable path is this long; stop reading a runaway argument.
        if (word.size() > 4096) break;
    }
    ::close(fd);
    return std::string(baseName(word));
}

}  // namespace

core::Result<std::vector<ProcessEntry>> ListProcesses() {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return core::Fail(std::string("read process list: open /proc: ") + std::strerror(errno));
    const int procFd = ::dirfd(proc);
    std::vector<ProcessEntry> out;
    while (const dirent* entry = ::readdir(proc)) {
        std::uint32_t pid = 0;
        if (!parsePid(entry->d_name, pid)) continue;
        std::string name = exeName(procFd, pid);
        // Only a link we may not read sends us to the command line (another
        // user's process). A missing one is a kernel thread, which has no
        // command line either, or a process that ended meanwhile.
        if (name.empty() && (errno == EACCES || errno == EPERM)) name = firstCommandWord(procFd, pid);
        if (name.empty()) continue;
        out.push_back({pid, std::move(name)});
    }
    ::closedir(proc);
    return out;
}

}  // namespace platform
