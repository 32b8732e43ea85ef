#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/context.h"
#include "nowplaying/system.h"

// The steps of the djay Pro source: djay Pro leaves one "TSAF" keyed-archive
// record per play in its MediaLibrary.db; the newest names the track while
// its start plus its duration lies ahead.
namespace nowplaying {

// djay Pro counts start times in seconds from 2001-01-01 00:00:00 UTC.
inline constexpr std::chrono::sys_seconds djayReferenceInstant{std::chrono::sys_days{std::chrono::year{2001} /
                                                                                     std::chrono::January / 1}};

// A history item as read from its record.
struct djayHistoryItem {
    std::string Title;
    std::string Artist;
    std::string TitleID;  // the media-item id; empty when not found
    std::chrono::nanoseconds Duration{0};
    std::optional<std::chrono::system_clock::time_point> Start;  // unset when "startTime" is not positive

    bool operator==(const djayHistoryItem&) const = default;
};

// The newest history items first, one row; its record as hexadecimal text.
inline constexpr std::string_view djayHistoryQuery =
    "SELECT hex(data)\n"
    "FROM database2\n"
    "WHERE collection = 'historySessionItems'\n"
    "ORDER BY rowid DESC\n"
    "LIMIT 1";

// The analysed tempo of one media item; the id is the one bound parameter.
inline constexpr std::string_view djayAnalyzedBPMQuery =
    "SELECT CAST(indexes.bpm AS TEXT)\n"
    "FROM secondaryIndex_mediaItemAnalyzedDataIndex AS indexes\n"
    "JOIN database2 AS items ON items.rowid = indexes.rowid\n"
    "WHERE items.collection = 'mediaItemAnalyzedData'\n"
    "  AND items.key = ?\n"
    "LIMIT 1";

// "<Music>/djay/djay Media Library/MediaLibrary.db"; the Music folder is the
// OS's, else "Music" under USERPROFILE. Never fails.
std::string djayMediaLibraryPath(System& system);

// The item and whether it is complete: title, artist, a positive duration
// and a start.
std::pair<djayHistoryItem, bool> parseDjayHistoryItem(std::string_view record);

// The text value stored directly before the key marker 0x08 <key> 0x00,
// trimmed; empty when there is none.
std::string tsafStringBefore(std::string_view record, std::string_view key);

// The little-endian double stored in the 8 bytes directly before the key
// marker; 0 when there is none or it is not finite.
double tsafFloatBefore(std::string_view record, std::string_view key);

// The first run of 32 lower-case hexadecimal digits after
// "ADCMediaItemTitleID"; empty when there is none.
std::string tsafTitleID(std::string_view record);

// Whether the item plays at `now`: from its start up to and including its
// start plus its duration.
bool djayHistoryItemActive(std::chrono::system_clock::time_point now, const djayHistoryItem& item);

// The analysed tempo of media item `id`, or 0 when there is none.
double readDjayBPM(const core::Context& ctx, const std::string& path, const std::string& id);

}  // namespace nowplaying
