#include "app/cli.h"

#include "buildinfo/buildinfo.h"
#include "config/store.h"

namespace app {

namespace {

constexpr std::string_view kUsage =
    "usage: zevrun [command]\n"
    "  (no command)      start Zevrun\n"
    "  --version         print the version and build date\n"
    "  settings [--json] print the settings file's path and the current settings (API keys masked)\n";

int fail(const CLIOutput& io, std::string_view text) {
    io.err(std::string("zevrun: ").append(text).append("\n"));
    return 1;
}

int printVersion(const CLIOutput& io) {
    buildinfo::Info info = buildinfo::Current();
    io.out("Zevrun " + info.Version + " (Build " + info.BuildDate + ")\n");
    return 0;
}

int printSettings(const std::vector<std::string>& args, const CLIOutput& io) {
    bool jsonOnly = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--json") {
            jsonOnly = true;
        } else {
            return fail(io, "settings: unknown option " + args[i]);
        }
    }
    auto store = config::NewStore();
    if (!store) return fail(io, store.error().Text());
    auto text = core::json::Encode(config::Masked((*store)->Get()), 2);
    if (!text) return fail(io, text.error().Text());
    if (!jsonOnly) io.out("Settings file: " + (*store)->Path() + "\n");
    io.out(*text + "\n");
    return 0;
}

int start(const CLIOutput& io) {
    auto store = config::NewStore();
    if (!store) return fail(io, store.error().Text());
    config::Config cfg = (*store)->Get();
    io.out("Zevrun would start its window now (" + std::to_string(cfg.Window.Width) + "x" +
           std::to_string(cfg.Window.Height) + ", theme " + cfg.Theme + ", model " + cfg.AIModel +
           "), using the settings in " + (*store)->Path() + ".\nThe desktop window is not part of this build yet.\n");
    return 0;
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& args, const CLIOutput& io) {
    if (args.empty()) return start(io);
    const std::string& command = args[0];
    if (command == "--version" || command == "version") return printVersion(io);
    if (command == "settings") return printSettings(args, io);
    if (command == "--help" || command == "-h" || command == "help") {
        io.out(std::string(kUsage));
        return 0;
    }
    io.err(std::string(kUsage));
    return fail(io, "unknown command " + command);
}

}  // namespace app
