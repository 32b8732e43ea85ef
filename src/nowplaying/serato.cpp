/*
 * Reports the Serato DJ track now playing by reading the newest open entry of Serato's performance
 * history database. currentSeratoHistory first checks that a Serato DJ process runs, then builds
 * the library folder from LocalAppData and passes its master.sqlite to readSeratoTrack.
 * readSeratoTrack runs one query through the shared SQLite reader and maps its seven text columns,
 * in SELECT order, into a Track. A step that finds nothing returns an error made by nothingFound;
 * a failure to look passes through as it is.
 */
#include "nowplaying/serato.h"

#include <optional>
#include <vector>

#include "core/unicode.h"
#include "nowplaying/sources.h"
#include "nowplaying/sqlite_reader.h"
#include "platform/env.h"

namespace nowplaying {

namespace {

// Used only in the reader's error texts, such as "no matching row in Serato performance history".
constexpr std::string_view kLabel = "Serato performance history";

// An entry is open while its track plays: played, and no end time yet (-1).
const std::string kHistoryQuery =
    "\n"
    "SELECT name, artist, album, genre, CAST(COALESCE(bpm, 0) AS TEXT), key, app_name\n"
    "FROM history_entry\n"
    "WHERE played = 1\n"
    "  AND end_time = -1\n"
    "  AND trim(name) <> ''\n"
    "  AND trim(artist) <> ''\n"
    "ORDER BY start_time DESC, id DESC\n"
    "LIMIT 1";

}  // namespace

bool isSeratoProcessName(std::string_view exeFile) {
    std::string name(core::unicode::TrimSpace(core::unicode::ToLower(exeFile)));
    // A trailing space before the dot survives the first trim, so the name is trimmed again: "
    // Serato DJ Pro .EXE" becomes "serato dj pro".
    if (name.size() > 3 && name.ends_with(".exe")) {
        name.resize(name.size() - 4);
        name = std::string(core::unicode::TrimSpace(name));
    }
    return name == "serato dj" || name == "serato dj pro" || name == "serato dj lite";
}

bool seratoRunning(Look& look) {
    for (const auto& process : look.Processes()) {
        if (isSeratoProcessName(process.exeFile)) return true;
    }
    return false;
}

core::Result<Track> readSeratoTrack(const core::Context& ctx, const std::string& path) {
    // The count 7 must match the seven columns of kHistoryQuery; indices 0 to 6 below follow its
    // SELECT order.
    auto row = readSQLiteTextRow(ctx, path, kHistoryQuery, kLabel, 7);
    if (!row) return std::unexpected(row.error());
    Track track;
    track.Title = std::move((*row)[0]);
    track.Artist = std::move((*row)[1]);
    track.Album = std::move((*row)[2]);
    track.Genre = std::move((*row)[3]);
    // COALESCE and CAST give text such as "128.0" or "0"; anything that does not parse also gives
    // 0, meaning no tempo.
    track.BPM = sqliteNumber((*row)[4]);
    track.Key = std::move((*row)[5]);
    // An empty or NULL app_name arrives as "" and falls back to "Serato DJ".
    track.Source = (*row)[6].empty() ? "Serato DJ" : std::move((*row)[6]);
    track.Detection = "Serato performance history";
    // SQL's trim removes only plain spaces; a name of tabs gets this far.
    if (track.Title.empty() || track.Artist.empty()) {
        return std::unexpected(nothingFound("the open Serato history entry has no title or artist"));
    }
    return track;
}

core::Result<std::string> seratoLibraryFolder(Look& look) {
    auto folder = localAppData(look);
    // Not a nothingFound error: a missing variable means the source could not look.
    if (!folder) return core::FailWrap("locate Serato library", core::Error::New("%LocalAppData% is not defined"));
    return platform::JoinPath(platform::JoinPath(*folder, "Serato"), "Library");
}

core::Result<Track> currentSeratoHistory(const core::Context& ctx, Look& look) {
    // A history left behind by an earlier performance never counts.
    if (!seratoRunning(look)) return std::unexpected(nothingFound("Serato DJ is not running"));
    auto folder = seratoLibraryFolder(look);
    if (!folder) return std::unexpected(folder.error());
    return readSeratoTrack(ctx, platform::JoinPath(*folder, "master.sqlite"));
}

}  // namespace nowplaying
