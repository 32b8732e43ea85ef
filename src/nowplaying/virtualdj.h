#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/context.h"
#include "nowplaying/system.h"
#include "nowplaying/track.h"

// The steps of the VirtualDJ source: first the master deck through the
// Network Control plugin's local endpoint, then the newest play history on
// disk.
namespace nowplaying {

// Asks for the master deck's loaded song (title, artist, album, genre,
// tempo, key joined by "|||") while that deck plays and is audible, and for
// the empty text otherwise.
inline constexpr std::string_view virtualDJScript =
    "deck master play ? deck master is_audible ? get_text '`deck master get_loaded_song \"title\"`|||"
    "`deck master get_loaded_song \"artist\"`|||`deck master get_loaded_song \"album\"`|||"
    "`deck master get_loaded_song \"genre\"`|||`deck master get_loaded_song \"bpm\"`|||"
    "`deck master get_loaded_song \"key\"`' : get_text '' : get_text ''";

// Each request to the endpoint ends after this long at most.
inline constexpr std::chrono::milliseconds virtualDJRequestLimit{700};
// The longest answer that is read.
inline constexpr std::size_t virtualDJMaxAnswerBytes = 16384;

// The last track entry of the newest history playlist.
struct virtualDJHistoryEntry {
    std::string Path;       // the file path line, trimmed
    std::string TimeLabel;  // the "time" tag's value, or empty
    std::optional<std::chrono::system_clock::time_point> Start;
    std::chrono::nanoseconds SongLength{0};

    bool operator==(const virtualDJHistoryEntry&) const = default;
};

// Form encoding as a query value wants it: space as "+", letters, digits and
// "-_.~" as they are, every other byte as "%XX" in upper case.
std::string formEncode(std::string_view text);

// The tagged fields of a "#EXTVDJ:" line as (name, value), in order: every
// leftmost, non-overlapping match of "<([^>]+)>([^<]*)</[^>]+>". Scanned by
// hand rather than with std::regex, whose matcher recurses once per character
// and overflows the stack on a tag value of a few kilobytes.
std::vector<std::pair<std::string, std::string>> virtualDJTags(std::string_view line);

// The local IPv4 ports on which any of `pids` listens, each once, ascending.
std::vector<std::uint16_t> listeningTCPPorts(System& system, const std::unordered_set<std::uint32_t>& pids);

// One question to the endpoint at `base` ("http://127.0.0.1:<port>"). The
// token for the Authorization header comes from the environment of `system`.
core::Result<Track> queryVirtualDJ(const core::Context& ctx, System& system, std::string_view base);

// The track the play history names at `now`, from the home folder `system`
// reports.
core::Result<Track> currentVirtualDJHistory(System& system, std::chrono::system_clock::time_point now);
core::Result<Track> currentVirtualDJHistoryAt(std::chrono::system_clock::time_point now, const std::string& home);

// The registry's "HomeFolder", else "VirtualDJ" in LOCALAPPDATA, else in
// Documents under USERPROFILE. Never fails; nothing is checked on disk.
std::string virtualDJHomeFolder(System& system);

// The last entry of the newest "*.m3u" playlist in `historyFolder`.
core::Result<virtualDJHistoryEntry> newestVirtualDJHistory(const std::string& historyFolder);
// The last entry of a history playlist's text.
core::Result<virtualDJHistoryEntry> parseVirtualDJHistory(std::string_view playlist);

// Whether the entry plays at `now`: from its start up to and including its
// start plus its length.
bool virtualDJPlaysAt(std::chrono::system_clock::time_point now, const virtualDJHistoryEntry& entry);

// Artist and title (either may be empty) for the entry: from the last line
// of the tracklist that carries its time label, else from its file name.
std::pair<std::string, std::string> virtualDJHistoryMetadata(const std::string& tracklistPath,
                                                             std::string_view timeLabel, std::string_view filePath);
// The same from the tracklist's text (nullopt: no tracklist to read).
std::pair<std::string, std::string> virtualDJMetadataFrom(std::optional<std::string_view> tracklist,
                                                          std::string_view timeLabel, std::string_view filePath);

// The master deck's track from the endpoint's answer to virtualDJScript.
core::Result<Track> parseVirtualDJAnswer(std::string_view body);

}  // namespace nowplaying
