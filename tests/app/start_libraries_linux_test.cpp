// Which shared libraries a command makes the program load. The desktop
// module (GTK and WebKitGTK) is opened only with the window; libcurl and
// libpulse are opened by the first request or recording. A command that
// needs none of them must not pay for loading them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/context.h"
#include "platform/env.h"
#include "platform/process_runner.h"
#include "support/temp_dir.h"

namespace {

struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> loaded;     // must be among the libraries loaded
    std::vector<std::string> notLoaded;  // must not be
};

// The module. (GTK and WebKitGTK themselves are loaded at start in the
// sanitizer builds these tests run in, so they are not named; the package
// test checks the installed release executable for them.)
const std::vector<std::string> kDesktop = {"zevrun-desktop.so"};

TEST(StartLibraries, CommandsLoadOnlyWhatTheyUse) {
    const std::string exe = platform::Getenv("ZEVRUN_EXE").value_or("");
    ASSERT_NE(exe, "") << "ZEVRUN_EXE names the built program";

    testsupport::TempDir home;
    testsupport::ScopedEnv env;
    env.Set("HOME", home.Path());
    env.Set("XDG_CONFIG_HOME", home.Join("config"));
    env.Set("XDG_DATA_HOME", home.Join("data"));
    env.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.Join("no-bus"));
    // Nothing listens on port 1: the check fails once libcurl has been opened.
    env.Set("ZEVRUNDJ_VERSION_URL", "http://127.0.0.1:1");
    // The dynamic loader names every library it loads ("file=<name> [0];").
    env.Set("LD_DEBUG", "files");

    std::vector<std::string> heavy = kDesktop;
    heavy.insert(heavy.end(), {"libcurl.so", "libpulse.so"});
    std::vector<std::string> desktopAndPulse = kDesktop;
    desktopAndPulse.push_back("libpulse.so");
    const std::vector<Case> cases = {
        {"--version", {"--version"}, {}, heavy},
        {"settings", {"settings"}, {}, heavy},
        // The control: a command that does ask a server loads libcurl, so the
        // search below does see what is loaded.
        {"check-update", {"check-update", "--json"}, {"libcurl.so"}, desktopAndPulse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ProcessRun run = platform::RunProcess(core::Context(), exe, c.args, 16 << 20);
        ASSERT_NE(run.output.find("file="), std::string::npos) << "the loader reported nothing:\n" << run.output;
        auto loads = [&](const std::string& library) { return run.output.find("file=" + library) != std::string::npos; };
        for (const auto& library : c.loaded) EXPECT_TRUE(loads(library)) << library;
        for (const auto& library : c.notLoaded) EXPECT_FALSE(loads(library)) << library;
    }
}

}  // namespace
