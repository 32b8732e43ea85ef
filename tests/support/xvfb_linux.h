/*
 * Starts a private X server for tests and acts as an X client on it. findProgram looks up the
 * server binary along PATH. Xvfb forks and execs it with -displayfd, reads the display number back
 * through a pipe, and terminates and reaps it on destruction. XClient opens that display and
 * creates windows carrying the properties window managers set and read: _NET_WM_PID, _NET_WM_NAME,
 * WM_NAME and the root's _NET_CLIENT_LIST. An XClient is only useful once Display() is non-empty.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

// Last: Xlib defines macros such as None and Status that clash with C++ names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace testsupport {

inline std::optional<std::string> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    // Without PATH, only the two usual system folders are searched.
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The <= lets an empty entry after a trailing colon be tried too: "/a:" tries "/a/Xvfb" and
    // then "/Xvfb".
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

// A private X server for one test, on a display number it picks itself.
class Xvfb {
public:
    Xvfb() {
        auto program = findProgram("Xvfb");
        if (!program) {
            missing_ = true;
            error_ = "Xvfb is not installed (Debian package xvfb)";
            return;
        }
        int fds[2];
        if (pipe(fds) != 0) {
            error_ = "pipe failed";
            return;
        }
        // The server gets the write end's number and writes its display there; a pipe made by
        // plain pipe() is inherited across exec.
        std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
                              nullptr};
        // Taken before fork so the child can see whether the parent died before prctl took effect;
        // then getppid differs and the child exits.
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // The server must not outlive a test that dies halfway, nor hold
            // the test's output open.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            close(fds[0]);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execv(program->c_str(), const_cast<char**>(argv));
            _exit(127);
        }
        // The parent drops its copy of the write end so that, if the server exits, the read sees
        // end of file instead of waiting for the full timeout.
        close(fds[1]);
        if (pid_ < 0) {
            pid_ = 0;
            close(fds[0]);
            error_ = "cannot start Xvfb";
            return;
        }
        // The server writes its display number once it accepts clients.
        std::string number;
        pollfd pfd{fds[0], POLLIN, 0};
        // Each byte waits up to 10 s; digits gather until a newline, end of file or timeout, so
        // "1\n" gives display ":1".
        while (poll(&pfd, 1, 10000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (number.empty()) {
            error_ = "Xvfb did not report its display";
            return;
        }
        display_ = ":" + number;
    }
    ~Xvfb() {
        if (pid_ <= 0) return;
        // pid_ 0 marks a server that never started; otherwise SIGTERM and a blocking waitpid reap
        // the child so no zombie remains.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    bool Missing() const { return missing_; }
    const std::string& Error() const { return error_; }
    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = 0;
    std::string display_;
    std::string error_;
    bool missing_ = false;
};

// A client of the test's own that creates windows the way applications do.
class XClient {
public:
    // XOpenDisplay gives null when the display cannot be opened; get() exposes that and the
    // destructor closes only a non-null display.
    explicit XClient(const std::string& name) : display_(XOpenDisplay(name.c_str())) {}
    ~XClient() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    ::Display* get() const { return display_; }

    // Creates a 100x100 window on the root; a missing pid or an empty title leaves that property
    // unset, and map decides whether it is shown.
    Window Create(std::optional<long> pid, const std::string& utf8Title, const std::string& latin1Name, bool map) {
        Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 100, 100, 0, 0, 0);
        if (pid) {
            // Xlib takes format-32 property data as an array of long, so the pid is copied into a
            // long whatever its width on the host.
            long value = *pid;
            XChangeProperty(display_, w, Intern("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&value), 1);
        }
        if (!utf8Title.empty()) {
            XChangeProperty(display_, w, Intern("_NET_WM_NAME"), Intern("UTF8_STRING"), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(utf8Title.data()), static_cast<int>(utf8Title.size()));
        }
        if (!latin1Name.empty()) {
            XChangeProperty(display_, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(latin1Name.data()), static_cast<int>(latin1Name.size()));
        }
        if (map) XMapWindow(display_, w);
        // XSync flushes the requests and waits for the server, so the window and its properties
        // exist before the test looks for them.
        XSync(display_, False);
        return w;
    }
    // What a window manager publishes: its list of application windows.
    void SetClientList(const std::vector<Window>& windows) {
        // Window ids are widened to long for the same format-32 rule.
        std::vector<long> ids(windows.begin(), windows.end());
        XChangeProperty(display_, DefaultRootWindow(display_), Intern("_NET_CLIENT_LIST"), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(ids.data()), static_cast<int>(ids.size()));
        XSync(display_, False);
    }
    ::Atom Intern(const char* name) { return XInternAtom(display_, name, False); }

private:
    ::Display* display_;
};

}  // namespace testsupport
