#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "models/records.h"

namespace app {

struct CLIOutput {
    std::function<void(std::string_view)> out;
    std::function<void(std::string_view)> err;
};

// Runs the command line (args without the program name) and returns the exit
// status: 0 on success, 1 with the error on standard error.
int RunCommandLine(const std::vector<std::string>& args, const CLIOutput& io);

// zevrun analyze-audio [--seconds N] [--json] (args[0] is the command).
int AnalyzeAudio(const std::vector<std::string>& args, const CLIOutput& io);

// The ranked list as the commands print it: rank, title, artist, tempo, key,
// energy and score, the explanation below.
std::string RecommendationRows(const std::optional<std::vector<models::Recommendation>>& list);

// For commands whose one option is --json: whether it was given, or an error
// naming the first other argument.
core::Result<bool> JSONOption(const std::vector<std::string>& args);

// `suggest` without a track: the playing track is detected (cli_suggest.cpp).
bool IsSuggestForPlaying(const std::vector<std::string>& args);
int SuggestForPlaying(const std::vector<std::string>& args, const CLIOutput& io);
// `watch`: the watcher in the terminal until Ctrl+C (cli_watch.cpp).
int Watch(const std::vector<std::string>& args, const CLIOutput& io);
// `check-update` (cli_update.cpp).
int CheckUpdate(const std::vector<std::string>& args, const CLIOutput& io);

// `zevrun now-playing [--json] [--explain]` (args[0] is the command's name).
int NowPlayingCommand(const std::vector<std::string>& args, const CLIOutput& io);

}  // namespace app
