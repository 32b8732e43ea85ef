/*
 * Finds the djay Pro track from its media library. Once a djayapp process is seen, the newest
 * play-history row is read as hexadecimal text, decoded to bytes and parsed as a keyed-archive
 * record whose values sit directly before their key markers. The newest item counts only when it
 * has a title, an artist, a positive duration and a start, and the current time falls within its
 * span. Its media-item id then looks up an analysed tempo in the same database. Each step that
 * finds nothing returns nothingFound with its reason; only undecodable hex text comes back as a
 * wrapped error.
 */
#include "nowplaying/djay.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/unicode.h"
#include "nowplaying/sources.h"
#include "nowplaying/sqlite_reader.h"
#include "platform/env.h"

namespace nowplaying {

namespace {

constexpr char kKeyMarkerStart = 0x08;
constexpr std::string_view kSignature = "TSAF";
constexpr std::string_view kHistoryItemClass = "ADCHistorySessionItem";
constexpr std::string_view kTitleIDClass = "ADCMediaItemTitleID";
constexpr std::size_t kMinimumRecordSize = 32;
constexpr std::size_t kTitleIDLength = 32;

// Builds the bytes 0x08, the key, 0x00 that follow each stored value; for "title" that is 7 bytes.
std::string keyMarker(std::string_view key) {
    std::string marker(1, kKeyMarkerStart);
    marker.append(key);
    marker.push_back('\0');
    return marker;
}

// Walks the text one decoded code point at a time; a single invalid sequence rejects the whole
// value, and empty text counts as valid.
bool validUTF8(std::string_view text) {
    while (!text.empty()) {
        auto decoded = core::unicode::DecodeUtf8(text);
        if (!decoded.valid) return false;
        text.remove_prefix(decoded.size);
    }
    return true;
}

bool isLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Accepts exactly 32 lower-case hex digits; upper case or any other length is refused, which also
// keeps readDjayBPM from querying with an empty id.
bool isMediaItemID(std::string_view id) {
    return id.size() == kTitleIDLength && std::all_of(id.begin(), id.end(), isLowerHexDigit);
}

// Seconds as a duration to the nanosecond, truncated like a cast; values
// beyond what 64-bit nanoseconds hold (about 292 years) saturate instead of
// overflowing.
std::chrono::nanoseconds secondsToNanoseconds(double seconds) {
    // 64-bit nanoseconds end near 9.22e9 seconds, so 9.2e9 sits just inside; at or past it, of
    // either sign, the result saturates instead of converting an out-of-range value.
    constexpr double limit = 9.2e9;
    if (seconds >= limit) return std::chrono::nanoseconds::max();
    if (seconds <= -limit) return std::chrono::nanoseconds::min();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

std::chrono::system_clock::time_point startFromReference(double seconds) {
    // A start more than two centuries ahead cannot be playing now; capping it
    // keeps the sum within the clock's range.
    constexpr double latest = 8e9;
    // Only large starts change; e.g. 1e10 becomes 8e9. The reference lies about 9.8e8 seconds
    // after the Unix epoch, so the sum stays below the 9.22e9-second reach of 64-bit nanoseconds.
    auto offset = secondsToNanoseconds(std::min(seconds, latest));
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::sys_time<std::chrono::nanoseconds>(djayReferenceInstant) + offset);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Either case of digit is accepted, so the upper-case text of SQLite's hex() decodes. E.g. "4a0F"
// gives the bytes 0x4a and 0x0f, while "4g" fails naming offset 1, the bad digit.
core::Result<std::string> decodeHex(std::string_view text) {
    if (text.size() % 2 != 0) return core::Fail("odd number of hexadecimal digits");
    std::string bytes(text.size() / 2, '\0');
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = hexValue(text[i]);
        int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) {
            std::size_t at = high < 0 ? i : i + 1;
            return core::Fail("invalid hexadecimal digit at offset " + std::to_string(at));
        }
        bytes[i / 2] = static_cast<char>(high << 4 | low);
    }
    return bytes;
}

}  // namespace

std::string djayMediaLibraryPath(System& system) {
    std::string music;
    // A folder the system reports but which is blank after trimming counts as unknown; with
    // USERPROFILE unset too, the fallback joins an empty string with "Music".
    if (auto known = system.MusicFolder(); known && !core::unicode::TrimSpace(*known).empty()) {
        music = *known;
    } else {
        music = platform::JoinPath(system.Getenv("USERPROFILE").value_or(""), "Music");
    }
    return platform::JoinPath(platform::JoinPath(platform::JoinPath(music, "djay"), "djay Media Library"),
                              "MediaLibrary.db");
}

std::string tsafStringBefore(std::string_view record, std::string_view key) {
    const std::size_t p = record.find(keyMarker(key));
    // The value must end with a 0x00 right before the marker; p < 3 rules out markers too near the
    // start to hold an opening 0x08, one value byte and that 0x00.
    if (p == std::string_view::npos || p < 3) return {};
    if (record[p - 1] != '\0') return {};
    // The value opens after the nearest 0x08 at or before p-2. E.g. 0x08 at 10, "Hello" at 11 to
    // 15, 0x00 at 16 and the marker at 17: q is 10 and the value is the 5 bytes from 11.
    const std::size_t q = record.rfind(kKeyMarkerStart, p - 2);
    if (q == std::string_view::npos) return {};
    std::string_view value = record.substr(q + 1, p - 1 - (q + 1));
    if (value.empty() || !validUTF8(value)) return {};
    return std::string(core::unicode::TrimSpace(value));
}

double tsafFloatBefore(std::string_view record, std::string_view key) {
    const std::size_t p = record.find(keyMarker(key));
    // The double occupies bytes p-8 to p-1, lowest byte first. A missing marker, fewer than 8
    // bytes before it or a non-finite value all give 0, which parseDjayHistoryItem reads as no
    // duration or no start.
    if (p == std::string_view::npos || p < 8) return 0;
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        bits |= static_cast<std::uint64_t>(static_cast<unsigned char>(record[p - 8 + i])) << (8 * i);
    }
    const double value = std::bit_cast<double>(bits);
    return std::isfinite(value) ? value : 0;
}

std::string tsafTitleID(std::string_view record) {
    const std::size_t at = record.find(kTitleIDClass);
    if (at == std::string_view::npos) return {};
    // Slides one byte at a time from just past the class name, so the first lower-case run of 32
    // wins; a longer hex run yields its first 32 digits.
    for (std::size_t from = at + kTitleIDClass.size(); from + kTitleIDLength <= record.size(); ++from) {
        std::string_view run = record.substr(from, kTitleIDLength);
        if (isMediaItemID(run)) return std::string(run);
    }
    return {};
}

std::pair<djayHistoryItem, bool> parseDjayHistoryItem(std::string_view record) {
    djayHistoryItem item;
    // Under 32 bytes, without the TSAF opening or without the history-item class name, the record
    // is refused with an empty item.
    if (record.size() < kMinimumRecordSize || !record.starts_with(kSignature) ||
        record.find(kHistoryItemClass) == std::string_view::npos) {
        return {item, false};
    }
    item.Title = tsafStringBefore(record, "title");
    item.Artist = tsafStringBefore(record, "artist");
    item.TitleID = tsafTitleID(record);
    item.Duration = secondsToNanoseconds(tsafFloatBefore(record, "duration"));
    // A start of zero or below, including a missing or non-finite one read as 0, leaves Start
    // unset, so the item is incomplete.
    if (double start = tsafFloatBefore(record, "startTime"); start > 0) item.Start = startFromReference(start);
    const bool complete =
        !item.Title.empty() && !item.Artist.empty() && item.Duration > std::chrono::nanoseconds::zero() && item.Start;
    return {std::move(item), complete};
}

bool djayHistoryItemActive(std::chrono::system_clock::time_point now, const djayHistoryItem& item) {
    // An item without a start, or starting after now, is not playing. The end is inclusive: with a
    // 200 s duration, exactly 200 s after the start still counts.
    if (!item.Start || now < *item.Start) return false;
    // Measured from the start, so a huge duration cannot overflow the sum.
    return std::chrono::nanoseconds(now - *item.Start) <= item.Duration;
}

double readDjayBPM(const core::Context& ctx, const std::string& path, const std::string& id) {
    // An id that is not a media-item id skips the query; an unreadable row gives 0 too, so a
    // missing tempo never fails the track.
    if (!isMediaItemID(id)) return 0;
    auto row = readSQLiteTextRow(ctx, path, std::string(djayAnalyzedBPMQuery), "djay Pro analyzed metadata", 1, {id});
    if (!row) return 0;
    return sqliteNumber(row->at(0));
}

core::Result<Track> currentDjay(const core::Context& ctx, Look& look) {
    // The process check comes first, so no database is opened while djay Pro is not running.
    if (processIDsByName(look, "djayapp").empty()) return std::unexpected(nothingFound("djay Pro is not running"));
    const std::string path = djayMediaLibraryPath(look.Sys());

    auto row = readSQLiteTextRow(ctx, path, std::string(djayHistoryQuery), "djay Pro play history", 1, {});
    // Whatever kept the history from being read, the chain only learns that
    // djay Pro names no track; the reason stays for --explain.
    if (!row) {
        // errNoActiveSession from the reader is reported as an empty history at this path; any
        // other failure keeps its text inside the reason.
        if (row.error().Is(errNoActiveSession)) {
            return std::unexpected(nothingFound("no djay Pro play history in " + path));
        }
        return std::unexpected(nothingFound("djay Pro play history unreadable: " + row.error().Text()));
    }
    auto record = decodeHex(row->at(0));
    // Unlike the failed reads above, undecodable hex is returned as a wrapped error, not as
    // nothingFound.
    if (!record) return std::unexpected(core::Error::Wrap("decode djay Pro play history", record.error()));

    auto [item, complete] = parseDjayHistoryItem(*record);
    if (!complete) return std::unexpected(nothingFound("the newest djay Pro history item is incomplete"));
    // Only the newest row is consulted; an older item still within its span is never considered.
    if (!djayHistoryItemActive(look.Sys().Now(), item)) {
        return std::unexpected(nothingFound("the newest djay Pro history item is not playing now"));
    }

    Track track;
    track.Title = std::move(item.Title);
    track.Artist = std::move(item.Artist);
    // TitleID was not moved out with Title and Artist, so it still holds the id here.
    track.BPM = readDjayBPM(ctx, path, item.TitleID);
    track.Source = "djay Pro";
    track.Detection = "djay Pro play history";
    return track;
}

}  // namespace nowplaying
