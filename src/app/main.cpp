/*
 * Attaches to the parent console, drops the program name from the arguments and returns
 * RunCommandLine's exit status.
 */
#include "app/cli.h"
#include "platform/console.h"

int main(int argc, char** argv) {
    platform::AttachParentConsole();
    std::vector<std::string> args = platform::CommandLineArguments(argc, argv);
    if (!args.empty()) args.erase(args.begin());
    return app::RunCommandLine(args, app::CLIOutput{platform::WriteOut, platform::WriteErr});
}
