#pragma once

// A private PulseAudio server for one test: a null sink as the only (so
// default) sink, on a socket in the test's own folder, plus players that
// play files into it. Nothing depends on a sound server of the machine.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audioanalysis/analyzer.h"
#include "platform/process_runner.h"
#include "support/temp_dir.h"

extern char** environ;

namespace testsupport {

// A program started in the background, killed when the object goes.
class Background {
public:
    Background() = default;
    Background(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> envText;
        // An extra variable replaces the inherited one: with two, getenv
        // would see the first.
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry(*e);
            const std::string_view name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const std::string& extra : extraEnv) {
                replaced = replaced || std::string_view(extra).substr(0, extra.find('=')) == name;
            }
            if (!replaced) envText.emplace_back(entry);
        }
        for (const std::string& e : extraEnv) envText.push_back(e);
        std::vector<char*> env;
        for (std::string& e : envText) env.push_back(e.data());
        env.push_back(nullptr);
        if (::posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), env.data()) != 0) pid_ = -1;
    }
    Background(Background&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
    Background& operator=(Background&& other) noexcept {
        Stop();
        pid_ = other.pid_;
        other.pid_ = -1;
        return *this;
    }
    ~Background() { Stop(); }
    bool Started() const { return pid_ > 0; }
    bool Running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    void Stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Runs a command found on PATH to its end.
inline platform::ProcessRun runCommand(const std::vector<std::string>& argv,
                                       std::chrono::seconds limit = std::chrono::seconds(60)) {
    const std::string program = audioanalysis::resolveCommand(argv[0]);
    if (program.empty()) return {core::Fail(argv[0] + ": not found on PATH"), ""};
    auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), limit);
    return platform::RunProcess(ctx, program, std::vector<std::string>(argv.begin() + 1, argv.end()), 1 << 16);
}

// "" when the command succeeds, else what went wrong.
inline std::string commandProblem(const std::vector<std::string>& argv) {
    platform::ProcessRun run = runCommand(argv);
    return run.status ? "" : argv[0] + ": " + run.status.error().Text() + ": " + run.output;
}

class PulseServer {
public:
    PulseServer() : socket_(dir_.Join("native")) {
        server_ = Background({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                              "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_,
                              "--load=module-null-sink sink_name=virt", "--log-target=file:" + dir_.Join("server.log")},
                             // No session bus: a server that finds one claims a
                             // name there, and a second server started beside it
                             // (tests run in parallel) would then refuse to start.
                             {"XDG_RUNTIME_DIR=" + dir_.Path(), "HOME=" + dir_.Path(),
                              "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_.Join("no-bus")});
        if (!server_.Started()) {
            problem_ = "pulseaudio could not be started (is it installed?)";
            return;
        }
        // Ready once a client gets an answer; a start takes ~0.1 s, a loaded
        // machine may need much longer.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (true) {
            problem_ = commandProblem({"pactl", "--server=" + Address(), "info"});
            if (problem_.empty()) return;
            if (!server_.Running() || std::chrono::steady_clock::now() > until) {
                problem_ = "the private PulseAudio server did not answer: " + problem_ + "\n" +
                           testsupport::ReadFile(dir_.Join("server.log")).value_or("");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // "" when the server runs, else why not.
    const std::string& Problem() const { return problem_; }
    std::string Address() const { return "unix:" + socket_; }
    std::string Folder() const { return dir_.Path(); }

    // Plays `file` into the null sink until the returned object goes, once
    // the server has the stream (a player may take a while to start).
    Background Play(const std::string& file) const {
        Background player({"paplay", "--server=" + Address(), file}, {});
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (player.Running() && std::chrono::steady_clock::now() < until) {
            platform::ProcessRun inputs = runCommand({"pactl", "--server=" + Address(), "list", "short", "sink-inputs"});
            if (inputs.status && !inputs.output.empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return player;
    }

private:
    TempDir dir_;
    std::string socket_;
    Background server_;
    std::string problem_;
};

}  // namespace testsupport
