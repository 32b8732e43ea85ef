/*
 * Finds a running Mixxx by process name, reads the playing track from its visible window title
 * and, where the library file can be located, takes album, genre, tempo and key from the library
 * as well. currentMixxx chains the steps: process ids from mixxxProcessIDs, a window title checked
 * by parseMixxxWindowTitle, then readMixxxTrack on the path from mixxxLibraryPath, with
 * splitMixxxDisplay on the title as the fallback when the library gives nothing.
 */
#include "nowplaying/mixxx.h"

#include <string>
#include <vector>

#include "core/unicode.h"
#include "nowplaying/sources.h"
#include "nowplaying/sqlite_reader.h"
#include "platform/env.h"

namespace nowplaying {

namespace {

// The literal is 8 characters long, which is what parseMixxxWindowTitle cuts from the end of a
// title.
constexpr std::string_view kTitleSuffix = " | Mixxx";
constexpr std::string_view kSource = "Mixxx";
constexpr std::string_view kDetection = "Mixxx current-track metadata";
constexpr std::string_view kLabel = "Mixxx library metadata";

// The display text is bound as ?1, never written into the SQL, so no title can
// change the query. The comparison is the same one a quoted literal would
// make: exact, case included.
const std::string kLibraryQuery =
    "\n"
    "SELECT artist, title, album, genre, CAST(COALESCE(bpm, 0) AS TEXT), key\n"
    "FROM library\n"
    "WHERE trim(COALESCE(artist, '')) || ' - ' || trim(COALESCE(title, '')) = ?1\n"
    "  AND COALESCE(mixxx_deleted, 0) = 0\n"
    "ORDER BY id DESC\n"
    "LIMIT 1";

std::string trimmed(std::string_view s) { return std::string(core::unicode::TrimSpace(s)); }

// Returns the raw title, not the display text, so callers parse it again; an empty id set returns
// "" before any window is listed.
std::string titleOfWindows(Look& look, const std::unordered_set<std::uint32_t>& pids) {
    if (pids.empty()) return {};
    for (const auto& window : look.Sys().TopWindows(pids)) {
        // A window counts only if it is visible, owned by one of the ids and titled; a titled
        // window without the " | Mixxx" suffix is passed over.
        if (!window.visible || !pids.contains(window.pid) || window.title.empty()) continue;
        if (parseMixxxWindowTitle(window.title)) return window.title;
    }
    return {};
}

}  // namespace

bool isMixxxProcessName(std::string_view exeFile) {
    // Lower-cases first, then trims, so "  MixXX.EXE" becomes "mixxx.exe" and then "mixxx".
    std::string name = trimmed(core::unicode::ToLower(exeFile));
    // A name that is just ".exe" is cut to empty and fails the comparison below.
    if (name.size() > 3 && name.ends_with(".exe")) name.resize(name.size() - 4);
    return name == "mixxx";
}

std::unordered_set<std::uint32_t> mixxxProcessIDs(Look& look) {
    std::unordered_set<std::uint32_t> ids;
    for (const auto& process : look.Processes()) {
        // Every process with a matching name is included, so several Mixxx instances all count.
        if (isMixxxProcessName(process.exeFile)) ids.insert(process.pid);
    }
    return ids;
}

std::string mixxxMainWindowTitle(Look& look) { return titleOfWindows(look, mixxxProcessIDs(look)); }

core::Result<platform::TopWindow> mixxxWindow(Look& look) {
    auto pids = mixxxProcessIDs(look);
    if (pids.empty()) return std::unexpected(nothingFound("Mixxx is not running"));
    std::optional<platform::TopWindow> titled;
    for (auto& window : look.Sys().TopWindows(pids)) {
        if (!window.visible || !pids.contains(window.pid) || window.title.empty()) continue;
        // A title that names a track wins at once, even over an earlier titled window.
        if (parseMixxxWindowTitle(window.title)) return window;
        // Only the first titled window is kept as the fallback; the moved-from window is not read
        // again in the loop.
        if (!titled) titled = std::move(window);
    }
    if (titled) return *titled;
    return std::unexpected(nothingFound("no visible Mixxx window"));
}

std::optional<std::string> parseMixxxWindowTitle(std::string_view title) {
    // "Artist - Song | Mixxx" passes; a bare " | Mixxx" also passes this check but trims to empty
    // and is rejected below.
    if (title.size() <= 7 || !title.ends_with(kTitleSuffix)) return std::nullopt;
    std::string display = trimmed(title.substr(0, title.size() - kTitleSuffix.size()));
    if (display.empty()) return std::nullopt;
    return display;
}

std::optional<MixxxDisplay> splitMixxxDisplay(std::string_view display) {
    auto dash = display.find(" - ");
    if (dash == std::string_view::npos) return std::nullopt;
    // Splits at the first " - " only: "A - B - C" gives artist "A" and title "B - C", while "A - "
    // leaves an empty title and gives nullopt.
    MixxxDisplay parts{trimmed(display.substr(0, dash)), trimmed(display.substr(dash + 3))};
    if (parts.artist.empty() || parts.title.empty()) return std::nullopt;
    return parts;
}

core::Result<Track> readMixxxTrack(const core::Context& ctx, const std::string& path, const std::string& display) {
    // The display is bound to ?1, and the six text columns come back in the query's order, which
    // the indexes below follow.
    auto row = readSQLiteTextRow(ctx, path, kLibraryQuery, kLabel, 6, {display});
    if (!row) return std::unexpected(row.error());
    Track track;
    track.Artist = std::move((*row)[0]);
    track.Title = std::move((*row)[1]);
    track.Album = std::move((*row)[2]);
    track.Genre = std::move((*row)[3]);
    // bpm arrives as text because the query casts it, with NULL turned into "0" first.
    track.BPM = sqliteNumber((*row)[4]);
    track.Key = std::move((*row)[5]);
    track.Source = kSource;
    track.Detection = kDetection;
    // A matching row with an empty artist or title is rejected here, so currentMixxx falls back to
    // the window title.
    if (track.Title.empty() || track.Artist.empty()) {
        return std::unexpected(nothingFound("the Mixxx library row has no artist or title"));
    }
    return track;
}

std::optional<std::string> mixxxLibraryPath(Look& look) {
    // The local application data folder wins when it is set; only without it is the OS-specific
    // path tried.
    if (auto folder = localAppData(look)) {
        return platform::JoinPath(platform::JoinPath(*folder, "Mixxx"), "mixxxdb.sqlite");
    }
    return nativeMixxxLibraryPath(look);
}

core::Result<Track> currentMixxx(const core::Context& ctx, Look& look) {
    auto pids = mixxxProcessIDs(look);
    // Returns before any window is listed when Mixxx is not running, and the same ids feed
    // titleOfWindows, so processes are listed once.
    if (pids.empty()) return std::unexpected(nothingFound("Mixxx is not running"));
    auto display = parseMixxxWindowTitle(titleOfWindows(look, pids));
    if (!display) return std::unexpected(nothingFound("no Mixxx window names a track"));

    // The library only adds to what the title says: any failure to read it
    // falls back to the title alone.
    if (auto path = mixxxLibraryPath(look)) {
        // On success the library row supplies artist and title as well, in place of the window
        // title's own text.
        if (auto track = readMixxxTrack(ctx, *path, *display)) return track;
    }
    auto parts = splitMixxxDisplay(*display);
    // A display with no " - ", or with an empty side, is not reported as a track.
    if (!parts) return std::unexpected(nothingFound("the Mixxx window title has no artist and title"));
    Track track;
    track.Title = std::move(parts->title);
    track.Artist = std::move(parts->artist);
    track.Source = kSource;
    track.Detection = kDetection;
    return track;
}

}  // namespace nowplaying
