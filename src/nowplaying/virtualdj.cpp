#include "nowplaying/virtualdj.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <set>
#include <system_error>

#include "core/unicode.h"
#include "nowplaying/sources.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/http.h"

namespace nowplaying {

namespace {

using Clock = std::chrono::system_clock;

std::string trimmed(std::string_view s) { return std::string(core::unicode::TrimSpace(s)); }

// Drops one leading "+" the way decimal parsers commonly accept it;
// std::from_chars alone would refuse it.
std::string_view withoutPlus(std::string_view text) {
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    return text;
}

std::optional<double> parseDecimal(std::string_view text) {
    text = withoutPlus(text);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    text = withoutPlus(text);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Seconds as a duration to the nanosecond; lengths beyond what 64-bit
// nanoseconds hold saturate instead of overflowing.
std::chrono::nanoseconds secondsToNanoseconds(double seconds) {
    constexpr double limit = 9.2e9;
    if (seconds >= limit) return std::chrono::nanoseconds::max();
    if (seconds <= -limit) return std::chrono::nanoseconds::min();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

Clock::time_point unixSeconds(std::int64_t seconds) {
    // Kept between the epoch and about 250 years after it: the playing check
    // subtracts the start from the time now, which must not overflow the
    // clock's nanoseconds (about ±292 years) for any start.
    constexpr std::int64_t limit = 8'000'000'000;
    seconds = std::clamp<std::int64_t>(seconds, 0, limit);
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(seconds)));
}

// Lines separated by line feeds, a carriage return before one removed.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (true) {
        auto lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

std::filesystem::path fsPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// nullopt for a name UTF-8 cannot carry (on Windows, one holding an unpaired
// surrogate), which the library's conversion reports by throwing.
std::optional<std::string> utf8Name(const std::filesystem::path& path) {
    try {
        auto name = path.filename().u8string();
        return std::string(name.begin(), name.end());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

struct Playlist {
    std::string name;
    std::optional<std::filesystem::file_time_type> modified;  // nullopt: unreadable
};

// The "*.m3u" entries of a folder, newest first, those whose time cannot be
// read last, ties in name order.
std::optional<std::vector<Playlist>> historyPlaylists(const std::string& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(fsPath(folder), ec);
    if (ec) return std::nullopt;
    std::vector<Playlist> playlists;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        auto utf8 = utf8Name(it->path());
        // A name that cannot be written in UTF-8 cannot be opened by it either.
        if (!utf8 || !utf8->ends_with(".m3u")) continue;
        std::string name = std::move(*utf8);
        std::error_code timeError;
        auto modified = it->last_write_time(timeError);
        playlists.push_back({std::move(name), timeError ? std::nullopt : std::optional(modified)});
    }
    if (ec) return std::nullopt;
    std::sort(playlists.begin(), playlists.end(), [](const Playlist& a, const Playlist& b) {
        if (a.modified.has_value() != b.modified.has_value()) return a.modified.has_value();
        if (a.modified && *a.modified != *b.modified) return *a.modified > *b.modified;
        return a.name < b.name;
    });
    return playlists;
}

Track historyTrack(std::string artist, std::string title) {
    Track track;
    track.Title = std::move(title);
    track.Artist = std::move(artist);
    track.Source = "VirtualDJ";
    track.Detection = "VirtualDJ play history";
    return track;
}

}  // namespace

std::string formEncode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> virtualDJTags(std::string_view line) {
    std::vector<std::pair<std::string, std::string>> tags;
    std::size_t from = 0;
    while (true) {
        // Leftmost match: each part of the pattern can end in one place only
        // (a run of "not >" ends at the next ">", a run of "not <" at the next
        // "<"), so a start that fails is never retried with other lengths.
        const std::size_t open = line.find('<', from);
        if (open == std::string_view::npos) break;
        const std::size_t nameEnd = line.find('>', open + 1);
        if (nameEnd == std::string_view::npos) break;
        const std::size_t valueEnd = line.find('<', nameEnd + 1);
        const std::size_t closeEnd = valueEnd == std::string_view::npos ? valueEnd : line.find('>', valueEnd + 2);
        const bool matched = nameEnd > open + 1 && valueEnd != std::string_view::npos && valueEnd + 1 < line.size() &&
                             line[valueEnd + 1] == '/' && closeEnd != std::string_view::npos &&
                             closeEnd > valueEnd + 2;
        if (!matched) {
            // Every start up to nameEnd shares this one's nameEnd, valueEnd
            // and closeEnd, so it fails the same way: trying each of them
            // would cost the square of a line of many "<" and a late ">".
            // Only an empty name ("<>") fails on its own account.
            from = nameEnd == open + 1 ? open + 1 : nameEnd + 1;
            continue;
        }
        tags.emplace_back(line.substr(open + 1, nameEnd - open - 1), line.substr(nameEnd + 1, valueEnd - nameEnd - 1));
        from = closeEnd + 1;
    }
    return tags;
}

std::vector<std::uint16_t> listeningTCPPorts(System& system, const std::unordered_set<std::uint32_t>& pids) {
    std::set<std::uint16_t> ports;
    for (std::uint32_t pid : pids) {
        for (std::uint16_t port : system.ListeningTCPPorts(pid)) {
            if (port != 0) ports.insert(port);
        }
    }
    return {ports.begin(), ports.end()};
}

core::Result<Track> queryVirtualDJ(const core::Context& ctx, System& system, std::string_view base) {
    while (base.ends_with('/')) base.remove_suffix(1);
    platform::http::Request request;
    request.method = "GET";
    request.url = std::string(base) + "/query?script=" + formEncode(virtualDJScript);
    request.timeout = virtualDJRequestLimit;
    request.maxBodyBytes = virtualDJMaxAnswerBytes;
    if (auto token = system.Getenv("VIRTUALDJ_NETWORK_CONTROL_TOKEN")) {
        if (std::string value = trimmed(*token); !value.empty()) {
            request.headers.push_back({"Authorization", "Bearer " + value});
        }
    }

    auto response = platform::http::Do(ctx, request);
    if (!response) return std::unexpected(response.error());
    if (response->status != 200) return core::Fail("VirtualDJ Network Control returned " + response->statusLine);
    return parseVirtualDJAnswer(response->body);
}

core::Result<Track> parseVirtualDJAnswer(std::string_view answer) {
    // The script answers with the empty text while the master deck is paused
    // or silent.
    std::string_view body = core::unicode::TrimSpace(answer);
    std::vector<std::string> fields;
    for (std::size_t from = 0;;) {
        auto at = body.find("|||", from);
        fields.push_back(trimmed(body.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from)));
        if (at == std::string_view::npos) break;
        from = at + 3;
    }
    if (fields.size() != 6) return std::unexpected(nothingFound("VirtualDJ's master deck is not playing"));
    if (fields[0].empty() || fields[1].empty()) {
        return std::unexpected(nothingFound("VirtualDJ's master deck names no title and artist"));
    }

    std::string_view bpm = fields[4];
    if (bpm.ends_with('%')) bpm.remove_suffix(1);
    Track track;
    track.Title = std::move(fields[0]);
    track.Artist = std::move(fields[1]);
    track.Album = std::move(fields[2]);
    track.Genre = std::move(fields[3]);
    track.BPM = parseDecimal(bpm).value_or(0);
    track.Key = std::move(fields[5]);
    track.Source = "VirtualDJ";
    track.Detection = "VirtualDJ master-deck metadata";
    return track;
}

std::string virtualDJHomeFolder(System& system) {
    if (auto home = system.CurrentUserRegistryString("Software\\VirtualDJ", "HomeFolder")) {
        if (std::string folder = trimmed(*home); !folder.empty()) return folder;
    }
    if (auto local = system.Getenv("LOCALAPPDATA"); local && !local->empty()) {
        return platform::JoinPath(*local, "VirtualDJ");
    }
    return platform::JoinPath(platform::JoinPath(system.Getenv("USERPROFILE").value_or(""), "Documents"), "VirtualDJ");
}

core::Result<virtualDJHistoryEntry> newestVirtualDJHistory(const std::string& historyFolder) {
    auto playlists = historyPlaylists(historyFolder);
    if (!playlists || playlists->empty()) {
        return std::unexpected(nothingFound("no VirtualDJ history playlist in " + historyFolder));
    }
    auto content = platform::ReadFile(platform::JoinPath(historyFolder, playlists->front().name));
    if (!content) return std::unexpected(content.error());
    return parseVirtualDJHistory(*content);
}

core::Result<virtualDJHistoryEntry> parseVirtualDJHistory(std::string_view playlist) {
    const auto lines = splitLines(playlist);
    std::optional<std::size_t> pathLine;
    for (std::size_t i = lines.size(); i-- > 0;) {
        std::string_view line = core::unicode::TrimSpace(lines[i]);
        if (line.empty() || line.starts_with('#')) continue;
        pathLine = i;
        break;
    }
    if (!pathLine) return std::unexpected(nothingFound("the newest VirtualDJ history playlist lists no track"));
    // Without its "#EXTVDJ:" line an entry has no length, so it cannot be
    // known to play now.
    if (*pathLine == 0 || !core::unicode::TrimSpace(lines[*pathLine - 1]).starts_with("#EXTVDJ:")) {
        return std::unexpected(nothingFound("the last VirtualDJ history entry has no #EXTVDJ line"));
    }

    virtualDJHistoryEntry entry;
    entry.Path = trimmed(lines[*pathLine]);
    for (const auto& [name, value] : virtualDJTags(lines[*pathLine - 1])) {
        if (core::unicode::EqualFold(name, "songlength")) {
            entry.SongLength = secondsToNanoseconds(parseDecimal(value).value_or(0));
        } else if (core::unicode::EqualFold(name, "lastplaytime")) {
            entry.Start = unixSeconds(parseInteger(value).value_or(0));
        } else if (core::unicode::EqualFold(name, "time")) {
            entry.TimeLabel = value;
        }
    }
    if (entry.SongLength <= std::chrono::nanoseconds::zero()) {
        return std::unexpected(nothingFound("the last VirtualDJ history entry has no song length"));
    }
    return entry;
}

std::pair<std::string, std::string> virtualDJHistoryMetadata(const std::string& tracklistPath,
                                                             std::string_view timeLabel, std::string_view filePath) {
    // Only an entry with a time label looks into the tracklist.
    std::optional<std::string> tracklist;
    if (!trimmed(timeLabel).empty()) {
        if (auto text = platform::ReadFile(tracklistPath)) tracklist = std::move(*text);
    }
    return virtualDJMetadataFrom(tracklist ? std::optional<std::string_view>(*tracklist) : std::nullopt, timeLabel,
                                 filePath);
}

std::pair<std::string, std::string> virtualDJMetadataFrom(std::optional<std::string_view> tracklist,
                                                          std::string_view timeLabel, std::string_view filePath) {
    std::string display;
    const std::string label = trimmed(timeLabel);
    if (!label.empty()) {
        if (tracklist) {
            const std::string prefix = label + " : ";
            for (std::string_view line : splitLines(*tracklist)) {
                line = core::unicode::TrimSpace(line);
                if (line.starts_with(prefix)) display = trimmed(line.substr(prefix.size()));
            }
        }
    }
    if (display.empty()) {
        std::string_view name = filePath;
        if (auto slash = name.find_last_of("\\/"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
        if (auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
        display = std::string(name);
    }
    auto dash = display.find(" - ");
    if (dash == std::string::npos) return {};
    return {trimmed(std::string_view(display).substr(0, dash)), trimmed(std::string_view(display).substr(dash + 3))};
}

bool virtualDJPlaysAt(Clock::time_point now, const virtualDJHistoryEntry& entry) {
    // Both ends count. The start lies between the epoch and about 250 years
    // after it, so the subtraction cannot overflow.
    return entry.Start && now >= *entry.Start && std::chrono::nanoseconds(now - *entry.Start) <= entry.SongLength;
}

core::Result<Track> currentVirtualDJHistoryAt(Clock::time_point now, const std::string& home) {
    const std::string history = platform::JoinPath(home, "History");
    auto entry = newestVirtualDJHistory(history);
    if (!entry) {
        if (entry.error().Is(errNoActiveSession)) return std::unexpected(entry.error());
        return std::unexpected(nothingFound("VirtualDJ history unreadable: " + entry.error().Text()));
    }
    if (!virtualDJPlaysAt(now, *entry)) {
        return std::unexpected(nothingFound("the last VirtualDJ history entry is not playing now"));
    }
    auto [artist, title] = virtualDJHistoryMetadata(platform::JoinPath(history, "tracklist.txt"), entry->TimeLabel,
                                                    entry->Path);
    if (artist.empty() || title.empty()) {
        return std::unexpected(nothingFound("the last VirtualDJ history entry names no artist and title"));
    }
    return historyTrack(std::move(artist), std::move(title));
}

core::Result<Track> currentVirtualDJHistory(System& system, Clock::time_point now) {
    return currentVirtualDJHistoryAt(now, virtualDJHomeFolder(system));
}

core::Result<Track> currentVirtualDJ(const core::Context& ctx, Look& look) {
    const auto pids = processIDsByName(look, "virtualdj");
    if (pids.empty()) return std::unexpected(nothingFound("VirtualDJ is not running"));
    System& system = look.Sys();
    // Any failure of the endpoint (none listening, refused, too slow, a bad
    // status, nothing playing) leaves the history to answer.
    for (std::uint16_t port : listeningTCPPorts(system, pids)) {
        // Once the caller's time is up every request would fail at once.
        if (ctx.Done()) break;
        auto track = queryVirtualDJ(ctx, system, "http://127.0.0.1:" + std::to_string(port));
        if (track) return track;
    }
    return currentVirtualDJHistory(system, system.Now());
}

}  // namespace nowplaying
