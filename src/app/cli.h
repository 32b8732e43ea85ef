#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct CLIOutput {
    std::function<void(std::string_view)> out;
    std::function<void(std::string_view)> err;
};

// Runs the command line (args without the program name) and returns the exit
// status: 0 on success, 1 with the error on standard error.
int RunCommandLine(const std::vector<std::string>& args, const CLIOutput& io);

// `zevrun now-playing [--json] [--explain]` (args[0] is the command's name).
int NowPlayingCommand(const std::vector<std::string>& args, const CLIOutput& io);

}  // namespace app
