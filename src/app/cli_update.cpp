// `zevrun check-update`: the About dialog's update check.

#include "app/cli.h"
#include "core/json.h"
#include "update/checker.h"

namespace app {

int CheckUpdate(const std::vector<std::string>& args, const CLIOutput& io) {
    // Any argument other than --json is refused before the check runs.
    auto json = JSONOption(args);
    if (!json) {
        io.err(json.error().Text() + "\n");
        return 1;
    }
    update::Info info = update::New().Check();
    // With --json the whole Info is encoded, Offline flag included; only an encoding error gives
    // status 1.
    if (*json) {
        auto text = core::json::Encode(info, 2);
        if (!text) {
            io.err(text.error().Text() + "\n");
            return 1;
        }
        io.out(*text + "\n");
        return 0;
    }
    std::string out = "Running version: " + info.Current + "\n";
    // The cases are checked in order: Offline, then UpdateAvailable, then a known Latest. The text
    // report exits with 0 in every case.
    if (info.Offline) {
        out += "Could not check for updates.\n";
    } else if (info.UpdateAvailable) {
        out += "Update available: " + info.Latest + "\n";
        // Empty links are left out.
        if (!info.DownloadURL.empty()) out += "Download: " + info.DownloadURL + "\n";
        if (!info.ReleaseNotesURL.empty()) out += "Release notes: " + info.ReleaseNotesURL + "\n";
    } else if (!info.Latest.empty()) {
        out += "Zevrun is up to date (latest version " + info.Latest + ").\n";
    } else {
        out += "The version server gave no usable answer.\n";
    }
    io.out(out);
    return 0;
}

}  // namespace app
