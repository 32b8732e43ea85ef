#pragma once

// djay Pro's files as the tests build them: TSAF history records byte by byte
// and a real MediaLibrary.db with the application's table layout.

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nowplaying/djay.h"
#include "nowplaying/sqlite_fixture.h"
#include "platform/files.h"

namespace djayfixture {

using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;

// --- TSAF records, byte by byte ----------------------------------------------

inline std::string keyMarker(std::string_view key) { return "\x08" + std::string(key) + std::string(1, '\0'); }

// A text value as djay Pro stores it: 0x08, the UTF-8 bytes, 0x00, then the
// key's marker.
inline std::string textField(std::string_view key, std::string_view value) {
    return "\x08" + std::string(value) + std::string(1, '\0') + keyMarker(key);
}

inline std::string doubleBytes(double value) {
    auto bits = std::bit_cast<std::uint64_t>(value);
    std::string bytes;
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(bits >> (8 * i) & 0xFF));
    return bytes;
}

// A number value: eight little-endian bytes of a double, then the marker.
inline std::string numberField(std::string_view key, double value) { return doubleBytes(value) + keyMarker(key); }

constexpr std::string_view kHeader = "TSAF";
constexpr std::string_view kClass = "ADCHistorySessionItem";
constexpr std::string_view kTitleIDClass = "ADCMediaItemTitleID";
constexpr std::string_view kMediaID = "0123456789abcdef0123456789abcdef";

// The instant 2024-03-01 12:00:00 UTC that FakeSystem's clock shows.
inline const TimePoint kNow{std::chrono::seconds(1709294400)};

inline double secondsSinceReference(TimePoint when) {
    return std::chrono::duration<double>(when - TimePoint(nowplaying::djayReferenceInstant)).count();
}

struct RecordParts {
    std::optional<std::string> title = "Song A";
    std::optional<std::string> artist = "Artist B";
    std::optional<double> duration = 245.5;
    std::optional<double> startTime = secondsSinceReference(kNow - 60s);
    std::optional<std::string> titleID = std::string(kMediaID);
};

// A minimal complete record: header, filler up to 32 bytes, the class name,
// then each value before its marker, with unrelated keys in between as
// djay Pro's archives have them.
inline std::string record(const RecordParts& parts = {}) {
    std::string bytes(kHeader);
    bytes.append(28, '\x01');
    bytes.append(kClass);
    bytes.append(textField("uuid", "5E0F0B46-AAAA-4C1B-9F4F-0123456789AB"));
    if (parts.title) bytes.append(textField("title", *parts.title));
    if (parts.artist) bytes.append(textField("artist", *parts.artist));
    if (parts.duration) bytes.append(numberField("duration", *parts.duration));
    bytes.append(numberField("playCount", 3));
    if (parts.startTime) bytes.append(numberField("startTime", *parts.startTime));
    if (parts.titleID) bytes.append(std::string(kTitleIDClass) + std::string("\x08\x12\x00", 3) + *parts.titleID + std::string(1, '\0'));
    return bytes;
}

inline std::string hexOf(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        out.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        out.push_back(digits[static_cast<unsigned char>(c) & 0x0F]);
    }
    return out;
}

inline std::string sqlText(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted.push_back('\'');
        quoted.push_back(c);
    }
    return quoted + "'";
}

// djay Pro's MediaLibrary.db: its key-value table and the secondary index of
// analysed data, in a real SQLite file.
class MediaLibrary {
public:
    explicit MediaLibrary(const std::string& path) {
        if (!platform::CreateDirectories(path.substr(0, path.find_last_of("/\\")))) return;
        file_.emplace(path);
        if (!file_->Ok()) return;
        // Each insert would otherwise wait for the disk.
        ok_ = file_->Exec(
            "PRAGMA synchronous = OFF;"
            "CREATE TABLE \"database2\" (\"rowid\" INTEGER PRIMARY KEY, \"collection\" CHAR NOT NULL, "
            "\"key\" CHAR NOT NULL, \"data\" BLOB, \"metadata\" BLOB);"
            "CREATE UNIQUE INDEX \"true_primary_key\" ON \"database2\" (\"collection\", \"key\");"
            "CREATE TABLE \"secondaryIndex_mediaItemAnalyzedDataIndex\" (\"rowid\" INTEGER PRIMARY KEY, "
            "\"bpm\" REAL);");
    }
    bool Ok() const { return ok_; }

    void AddRow(std::int64_t rowid, std::string_view collection, std::string_view key,
                const std::optional<std::string>& data) {
        std::string value = data ? "X'" + hexOf(*data) + "'" : "NULL";
        ASSERT_TRUE(file_->Exec("INSERT INTO database2 (rowid, collection, key, data) VALUES (" +
                                std::to_string(rowid) + ", " + sqlText(collection) + ", " + sqlText(key) + ", " +
                                value + ")"));
    }
    void AddHistoryItem(std::int64_t rowid, const std::optional<std::string>& data) {
        AddRow(rowid, "historySessionItems", "item-" + std::to_string(rowid), data);
    }
    void AddAnalyzedBPM(std::int64_t rowid, std::string_view collection, std::string_view mediaID,
                        std::string_view bpm) {
        AddRow(rowid, collection, mediaID, "analysed");
        ASSERT_TRUE(file_->Exec("INSERT INTO secondaryIndex_mediaItemAnalyzedDataIndex (rowid, bpm) VALUES (" +
                                std::to_string(rowid) + ", " + std::string(bpm) + ")"));
    }

private:
    std::optional<testsupport::SQLiteFile> file_;
    bool ok_ = false;
};

}  // namespace djayfixture
