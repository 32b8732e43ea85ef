/*
 * Tests for the djay Pro now-playing source, from the byte-level TSAF readers up to whole lookups
 * in a real SQLite MediaLibrary.db that djay_fixture.h builds. The record tests are tables of
 * cases, each run under SCOPED_TRACE so a failure names its case. The DjaySource fixture pairs a
 * FakeSystem with a temporary Music folder and a running djayapp.exe, and derives the database
 * path in SetUp. It creates the database only when Library() is first called, so a test that must
 * see a missing file simply never calls it. currentDjay is reached through a Look over the fake
 * system, and each "nothing to report" outcome is expected as errNoActiveSession.
 */
#include "nowplaying/djay.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/context.h"
#include "nowplaying/djay_fixture.h"
#include "nowplaying/fake_system.h"
#include "nowplaying/sqlite_fixture.h"
#include "nowplaying/sources.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/sqlite3_api.h"
#include "support/print_track.h"
#include "support/temp_dir.h"

namespace {

using namespace djayfixture;
using namespace std::chrono_literals;
using nowplaying::djayHistoryItem;
using nowplaying::Track;
using testsupport::FakeSystem;
using testsupport::TempDir;
using TimePoint = std::chrono::system_clock::time_point;

// --- the record's parts --------------------------------------------------------

TEST(DjayRecord, StringBefore) {
    // Built with a count, since a "\0" inside a string literal would end the C string there.
    const std::string nul(1, '\0');
    struct Case {
        const char* name;
        std::string record;
        std::string want;
    };
    // The value counts only when 0x08, the text and 0x00 sit right before the first "\x08title\0"
    // marker. In "only the first marker counts" that marker follows 'X', not 0x00, so the valid
    // field after it is ignored. "titles" fails because 's' comes where the marker needs 0x00.
    const std::vector<Case> cases = {
        {"value directly before the marker", textField("title", "Song A"), "Song A"},
        {"value trimmed", textField("title", "  Song A "), "Song A"},
        {"value after other bytes", "TSAF\x01\x02" + textField("artist", "X") + textField("title", "Song A"), "Song A"},
        {"Unicode value", textField("title", "Caf\xc3\xa9 \xe2\x99\xab"), "Caf\xc3\xa9 \xe2\x99\xab"},
        {"marker at the very start", keyMarker("title") + textField("title", "Later"), ""},
        {"marker at position 2", "x" + nul + keyMarker("title"), ""},
        {"marker not preceded by 0x00", "\x08Song A" + keyMarker("title"), ""},
        {"no 0x08 before the value", "Song A" + nul + keyMarker("title"), ""},
        {"empty value", "ab\x08" + nul + keyMarker("title"), ""},
        {"only white space", textField("title", " \t "), ""},
        {"invalid UTF-8", textField("title", "\xff\xfe"), ""},
        {"only the first marker counts", "\x08X" + keyMarker("title") + textField("title", "Song A"), ""},
        {"a longer key is not the key", textField("titles", "Song A"), ""},
        {"no marker", "TSAF nothing here", ""},
    };
    // Every case passes the same key, so only the record bytes differ between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nowplaying::tsafStringBefore(c.record, "title"), c.want);
    }
}

// The eight bytes right before the marker are read as a little-endian double. NaN, either infinity
// or fewer than eight bytes give 0, so callers never see a non-finite number.
TEST(DjayRecord, FloatBefore) {
    struct Case {
        const char* name;
        std::string record;
        double want;
    };
    // "exactly eight bytes before" puts the marker at offset 8, the smallest offset that still
    // leaves room for the number; "1234567" is one byte short.
    const std::vector<Case> cases = {
        {"245.5", "TSAF" + numberField("duration", 245.5), 245.5},
        // 245.5 is 0x406EB00000000000; little-endian puts 0x40 last.
        {"bytes in little-endian order",
         "TSAF" + std::string("\x00\x00\x00\x00\x00\xb0\x6e\x40", 8) + keyMarker("duration"), 245.5},
        {"negative", "TSAF" + numberField("duration", -3.25), -3.25},
        {"NaN", "TSAF" + numberField("duration", std::numeric_limits<double>::quiet_NaN()), 0},
        {"infinity", "TSAF" + numberField("duration", std::numeric_limits<double>::infinity()), 0},
        {"minus infinity", "TSAF" + numberField("duration", -std::numeric_limits<double>::infinity()), 0},
        {"exactly eight bytes before", numberField("duration", 7.5), 7.5},
        {"fewer than eight bytes before", "1234567" + keyMarker("duration"), 0},
        {"no marker", "TSAF" + numberField("durations", 1), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nowplaying::tsafFloatBefore(c.record, "duration"), c.want);
    }
}

// The id must follow the class name and is the first run of 32 lower-case hex digits; a longer run
// yields its first 32, and an upper-case run is skipped in favour of a later lower-case one.
TEST(DjayRecord, TitleID) {
    const std::string id(kMediaID);
    const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
    struct Case {
        const char* name;
        std::string record;
        std::string want;
    };
    // In "31 digits" the id's first digit is dropped, leaving a run one short; in the last two
    // cases a valid run exists but not after the class name.
    const std::vector<Case> cases = {
        {"directly after the class name", std::string(kTitleIDClass) + id, id},
        {"after three other bytes", std::string(kTitleIDClass) + std::string("\x08\x12\x00", 3) + id, id},
        {"the first 32 of a longer run", std::string(kTitleIDClass) + "\x01" + id + "ffff", id},
        {"upper-case digits are not an id", std::string(kTitleIDClass) + "\x01" + upper, ""},
        {"a later lower-case run after an upper-case one", std::string(kTitleIDClass) + upper + "\x01" + id, id},
        {"31 digits are not enough", std::string(kTitleIDClass) + "\x01" + id.substr(1) + "\x01", ""},
        {"a run before the class name does not count", id + std::string(kTitleIDClass) + "\x01\x02", ""},
        {"no class name", "\x01" + id, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nowplaying::tsafTitleID(c.record), c.want);
    }
}

// A complete item needs the signature at offset 0, the class name, a non-blank title, an artist, a
// finite positive duration and a positive start; the media id is optional.
TEST(DjayRecord, ParseHistoryItem) {
    const double startAt = secondsSinceReference(kNow - 60s);
    const TimePoint expectedStart = kNow - 60s;
    struct Case {
        const char* name;
        std::string record;
        bool complete;
    };
    // One leading space moves the signature to offset 1.
    std::string notFirst = " " + record();
    std::string otherSignature = record();
    // Index 3 is the 'F' of "TSAF", so the record starts "TSAG".
    otherSignature[3] = 'G';
    std::string noClass = record();
    // The class name is overwritten with the same number of 'x's, so every other offset stays put
    // and only the class check can fail.
    noClass.replace(noClass.find(kClass), kClass.size(), std::string(kClass.size(), 'x'));
    const std::vector<Case> cases = {
        {"complete", record(), true},
        {"without a media-item id", record({.titleID = std::nullopt}), true},
        {"only the signature", std::string(kHeader), false},
        {"signature not at the start", notFirst, false},
        {"another signature", otherSignature, false},
        {"not a history item", noClass, false},
        {"no title", record({.title = std::nullopt}), false},
        {"blank title", record({.title = "   "}), false},
        {"no artist", record({.artist = std::nullopt}), false},
        {"no duration", record({.duration = std::nullopt}), false},
        {"zero duration", record({.duration = 0}), false},
        {"negative duration", record({.duration = -1}), false},
        {"NaN duration", record({.duration = std::numeric_limits<double>::quiet_NaN()}), false},
        {"infinite duration", record({.duration = std::numeric_limits<double>::infinity()}), false},
        {"no start", record({.startTime = std::nullopt}), false},
        {"start 0", record({.startTime = 0}), false},
        {"negative start", record({.startTime = -5}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The loop checks only completeness; the fields are checked below on one complete record.
        auto [item, complete] = nowplaying::parseDjayHistoryItem(c.record);
        EXPECT_EQ(complete, c.complete);
    }

    auto [item, complete] = nowplaying::parseDjayHistoryItem(record());
    ASSERT_TRUE(complete);
    EXPECT_EQ(item.Title, "Song A");
    EXPECT_EQ(item.Artist, "Artist B");
    EXPECT_EQ(item.TitleID, kMediaID);
    // 245.5 seconds arrives as exactly 245500 ms, so the fraction is not rounded away.
    EXPECT_EQ(item.Duration, 245500ms);
    ASSERT_TRUE(item.Start);
    EXPECT_EQ(*item.Start, expectedStart);
    // kNow − 60 s is Unix 1709294340; minus the reference instant, Unix 978307200, that leaves
    // 730987140 seconds, the value the record stores.
    EXPECT_EQ(startAt, 730987140);

    // What is read stays on the item even when it is not complete.
    auto [partial, partialComplete] = nowplaying::parseDjayHistoryItem(record({.startTime = 0}));
    // A start of 0 is rejected, so Start stays empty while the duration read before it is kept.
    EXPECT_FALSE(partialComplete);
    EXPECT_FALSE(partial.Start);
    EXPECT_EQ(partial.Duration, 245500ms);
    auto [nan, nanComplete] =
        nowplaying::parseDjayHistoryItem(record({.duration = std::numeric_limits<double>::quiet_NaN()}));
    // A NaN duration is read as 0 and is kept as 0 ns rather than as NaN.
    EXPECT_EQ(nan.Duration, 0ns);
}

// Start values are seconds after Unix 978307200; fractions survive, so 0.25 becomes that instant
// plus 250 ms.
TEST(DjayRecord, StartCountsFromTwoThousandOne) {
    struct Case {
        double startTime;
        std::int64_t unixSeconds;
        std::int64_t extraNanoseconds;
    };
    const std::vector<Case> cases = {
        // 2023-03-08 20:26:40 UTC.
        {700000000, 1678307200, 0},
        {1, 978307201, 0},
        {0.25, 978307200, 250000000},
        {700000000.5, 1678307200, 500000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startTime);
        auto [item, complete] = nowplaying::parseDjayHistoryItem(record({.startTime = c.startTime}));
        ASSERT_TRUE(item.Start);
        // Cast to the clock's own duration, since system_clock's tick may be coarser than a
        // nanosecond.
        EXPECT_EQ(*item.Start, TimePoint(std::chrono::seconds(c.unixSeconds)) +
                                   std::chrono::duration_cast<TimePoint::duration>(
                                       std::chrono::nanoseconds(c.extraNanoseconds)));
    }
}

// An item plays on the closed range from Start to Start + Duration: both ends count and a
// millisecond beyond either does not.
TEST(DjayRecord, ItemPlaysFromStartToEndInclusive) {
    const TimePoint start{std::chrono::seconds(1700000000)};
    djayHistoryItem item;
    item.Title = "Song A";
    item.Artist = "Artist B";
    item.Duration = 300s;
    item.Start = start;
    struct Case {
        const char* name;
        TimePoint now;
        bool playing;
    };
    const std::vector<Case> cases = {
        {"at the start", start, true},
        {"in the middle", start + 150s, true},
        {"at the end", start + 300s, true},
        {"a millisecond after the end", start + 300001ms, false},
        {"a millisecond before the start", start - 1ms, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nowplaying::djayHistoryItemActive(c.now, item), c.playing);
    }
    // Without a start time an item never plays, whatever its duration.
    item.Start.reset();
    EXPECT_FALSE(nowplaying::djayHistoryItemActive(start, item));

    // Absurd values from a damaged record neither overflow nor play.
    auto [far, complete] = nowplaying::parseDjayHistoryItem(record({.duration = 1e300, .startTime = 1e300}));
    EXPECT_TRUE(complete);
    EXPECT_FALSE(nowplaying::djayHistoryItemActive(kNow, far));
    // Here only the duration is huge and the start is 60 s ago; the expected result shows that an
    // end beyond the clock's range must still count as after now.
    auto [endless, endlessComplete] = nowplaying::parseDjayHistoryItem(record({.duration = 1e300}));
    EXPECT_TRUE(nowplaying::djayHistoryItemActive(kNow, endless));
}

// The Music folder is used exactly as given, even with spaces around it; only when it is missing
// or blank does the path fall back to USERPROFILE's Music folder.
TEST(DjayPath, MusicFolderElseUserProfile) {
    const std::string tail = platform::JoinPath(platform::JoinPath("djay", "djay Media Library"), "MediaLibrary.db");
    struct Case {
        const char* name;
        std::optional<std::string> music;
        std::optional<std::string> userProfile;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"the OS's Music folder", "/home/dj/Musik", "/profile", platform::JoinPath("/home/dj/Musik", tail)},
        {"kept as the OS gave it", " /m ", std::nullopt, platform::JoinPath(" /m ", tail)},
        {"no Music folder", std::nullopt, "/profile",
         platform::JoinPath(platform::JoinPath("/profile", "Music"), tail)},
        {"a blank Music folder", " \t", "/profile", platform::JoinPath(platform::JoinPath("/profile", "Music"), tail)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh FakeSystem per case, so no folder or variable leaks from one case into the next.
        FakeSystem system;
        system.SetMusicFolder(c.music);
        system.SetEnv("USERPROFILE", c.userProfile);
        EXPECT_EQ(nowplaying::djayMediaLibraryPath(system), c.want);
    }
}

// --- a real MediaLibrary.db ------------------------------------------------------

class DjaySource : public ::testing::Test {
protected:
    // The running djayapp.exe is what lets currentDjay look at all; the path is derived before any
    // file exists.
    void SetUp() override {
        system_.SetMusicFolder(music_.Path());
        system_.AddProcess(40, "djayapp.exe");
        path_ = nowplaying::djayMediaLibraryPath(system_);
    }

    // The library with its tables; call after ZEVRUN_SKIP_WITHOUT_SQLITE.
    MediaLibrary* Library() {
        // Created on first use from path_, so a test that changes path_ must do so before its
        // first call.
        if (!library_) library_ = std::make_unique<MediaLibrary>(path_);
        return library_.get();
    }

    // Each call builds its own Look over system_, so a test can change processes between calls and
    // see the change.
    core::Result<Track> Current(const core::Context& ctx = core::Context()) {
        nowplaying::Look look(system_);
        return nowplaying::currentDjay(ctx, look);
    }

    // The expected track holds title, artist, tempo and the two source labels; only the tempo
    // varies between tests.
    static Track Want(double bpm) {
        Track track;
        track.Title = "Song A";
        track.Artist = "Artist B";
        track.BPM = bpm;
        track.Source = "djay Pro";
        track.Detection = "djay Pro play history";
        return track;
    }

    TempDir music_;
    FakeSystem system_;
    std::string path_;
    std::unique_ptr<MediaLibrary> library_;
};

// ZEVRUN_SKIP_WITHOUT_SQLITE comes first so a machine without SQLite skips before Library()
// creates the file; the ASSERT then returns from the test if the tables could not be made.
#define REQUIRE_SQLITE()           \
    ZEVRUN_SKIP_WITHOUT_SQLITE(); \
    ASSERT_TRUE(Library()->Ok())

TEST_F(DjaySource, NewestPlayingItemWithItsAnalysedTempo) {
    REQUIRE_SQLITE();
    auto* db = Library();
    // Rowid 5 started 400 s ago and lasts 245.5 s, so it has ended; rowid 9 is the newer one and
    // is still playing.
    db->AddHistoryItem(5, record({.title = "Older", .startTime = secondsSinceReference(kNow - 400s)}));
    db->AddHistoryItem(9, record());
    // Another collection with a larger rowid is not a history item.
    db->AddRow(20, "mediaItems", "m-20", record({.title = "Not history"}));
    // The secondary-index row shares rowid 30 with the database2 row keyed by the media id, which
    // ties the tempo 122.5 to the item.
    db->AddAnalyzedBPM(30, "mediaItemAnalyzedData", std::string(kMediaID), "122.5");
    // The same key in another collection must not lend its tempo.
    db->AddAnalyzedBPM(31, "mediaItemOtherData", std::string(kMediaID) + "x", "99");

    auto got = Current();
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, Want(122.5));
}

// A bpm of nullopt means an error is expected; 0 means the track is found but has no tempo.
TEST_F(DjaySource, HistoryCases) {
    REQUIRE_SQLITE();
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, std::optional<std::string>>> items;  // rowid, record
        std::optional<double> bpm;  // nullopt: the track is not found
    };
    const std::string otherID = "ffffffffffffffffffffffffffffffff";
    // In "largest rowid" row 8, inserted first, ended long ago; row 3 is playing, yet the expected
    // error shows that only the newest row is considered. A duration of 59 ends one second before
    // now; 60 ends exactly now and, inclusive, still plays.
    const std::vector<Case> cases = {
        {"playing item", {{1, record()}}, 122.5},
        {"the largest rowid is the newest, whatever the insert order",
         {{8, record({.startTime = secondsSinceReference(kNow - 1000s)})}, {3, record()}}, std::nullopt},
        {"ended a second ago", {{1, record({.duration = 59})}}, std::nullopt},
        {"ends right now", {{1, record({.duration = 60})}}, 122.5},
        {"starts in the future", {{1, record({.startTime = secondsSinceReference(kNow + 1s)})}}, std::nullopt},
        {"no media-item id: no tempo", {{1, record({.titleID = std::nullopt})}}, 0},
        {"an id without analysed data", {{1, record({.titleID = otherID})}}, 0},
        {"not a TSAF record", {{1, std::string("bplist00\x01\x02\x03", 11) + std::string(40, 'x')}}, std::nullopt},
        {"no data", {{1, std::nullopt}}, std::nullopt},
        {"an incomplete item", {{1, record({.artist = std::nullopt})}}, std::nullopt},
        {"no history at all", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, system and database, so rows from one case never reach
        // another.
        TempDir music;
        FakeSystem system;
        system.SetMusicFolder(music.Path());
        system.AddProcess(7, "djayapp.exe");
        auto db = std::make_unique<MediaLibrary>(nowplaying::djayMediaLibraryPath(system));
        ASSERT_TRUE(db->Ok());
        for (const auto& [rowid, data] : c.items) db->AddHistoryItem(rowid, data);
        // Rowid 100 lies above every history rowid, so the tempo row never collides with an item.
        db->AddAnalyzedBPM(100, "mediaItemAnalyzedData", std::string(kMediaID), "122.5");

        nowplaying::Look look(system);
        auto got = nowplaying::currentDjay(core::Context(), look);
        if (c.bpm) {
            ASSERT_TRUE(got) << got.error().Text();
            EXPECT_EQ(*got, Want(*c.bpm));
        } else {
            ASSERT_FALSE(got);
            EXPECT_TRUE(got.error().Is(nowplaying::errNoActiveSession)) << got.error().Text();
        }
    }
}

// readDjayBPM gives 0 for an unknown id, a NULL tempo, or any id that is not 32 lower-case hex
// digits; rows 3 and 4 exist so that the expected 0 shows those ids were never looked up.
TEST_F(DjaySource, TempoLookup) {
    REQUIRE_SQLITE();
    auto* db = Library();
    db->AddAnalyzedBPM(1, "mediaItemAnalyzedData", std::string(kMediaID), "128");
    // "NULL" is pasted into the SQL as-is, so this row's bpm is a NULL value.
    db->AddAnalyzedBPM(2, "mediaItemAnalyzedData", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "NULL");
    db->AddAnalyzedBPM(3, "mediaItemAnalyzedData", "0123456789ABCDEF0123456789ABCDEF", "140");
    // A key that the query would match if the id were pasted into its text.
    db->AddAnalyzedBPM(4, "mediaItemAnalyzedData", "x' OR '1'='1", "150");
    struct Case {
        const char* name;
        std::string id;
        double want;
    };
    const std::vector<Case> cases = {
        {"analysed item", std::string(kMediaID), 128},
        {"no bpm value", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 0},
        {"unknown item", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", 0},
        {"upper-case digits are not an id", "0123456789ABCDEF0123456789ABCDEF", 0},
        {"too short", std::string(kMediaID).substr(1), 0},
        {"a text that is not an id is never looked up", "x' OR '1'='1", 0},
        {"empty", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nowplaying::readDjayBPM(core::Context(), path_, c.id), c.want);
    }
}

// A Music folder of two spaces counts as blank, so the path falls back to the profile folder.
TEST_F(DjaySource, MusicFolderFallsBackToUserProfile) {
    TempDir profile;
    system_.SetMusicFolder("  ");
    system_.SetEnv("USERPROFILE", profile.Path());
    path_ = nowplaying::djayMediaLibraryPath(system_);
    // rfind with position 0 matches only at the start, so this checks that the path begins with
    // the profile folder.
    EXPECT_EQ(path_.rfind(profile.Path(), 0), 0u) << path_;
    // REQUIRE_SQLITE comes after path_ changes, so the library is created at the new path.
    REQUIRE_SQLITE();
    Library()->AddHistoryItem(1, record());
    auto got = Current();
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Title, "Song A");
}

// The process must be named djayapp.exe: djay.exe and djayapp_helper.exe do not count, while
// "DJAYAPP.EXE" does, so case is ignored.
TEST_F(DjaySource, NotRunningOpensNothing) {
    REQUIRE_SQLITE();
    Library()->AddHistoryItem(1, record());
    system_.SetProcesses({{41, "djay.exe"}, {42, "djayapp_helper.exe"}});
    auto got = Current();
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(nowplaying::errNoActiveSession));
    EXPECT_NE(got.error().Text().find("not running"), std::string::npos) << got.error().Text();

    system_.SetProcesses({{43, "DJAYAPP.EXE"}});
    EXPECT_TRUE(Current());
}

// Library() is never called, so the database file does not exist when the source looks.
TEST_F(DjaySource, UnreadableDatabaseFindsNothing) {
    // Runs everywhere: without SQLite (Wine) the reader fails, which reads
    // the same as a missing database.
    auto got = Current();
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(nowplaying::errNoActiveSession)) << got.error().Text();
    EXPECT_FALSE(testsupport::ReadFile(path_)) << "the reader must not create the database";

    // A file that is not a database, and a database without djay Pro's
    // tables: SQLite errors, which this source turns into "nothing here".
    ASSERT_TRUE(platform::CreateDirectories(path_.substr(0, path_.find_last_of("/\\"))));
    // 4096 'z' bytes in place of the database, which SQLite cannot open as a database.
    testsupport::WriteFile(path_, std::string(4096, 'z'));
    got = Current();
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(nowplaying::errNoActiveSession)) << got.error().Text();
}

// A context cancelled before the call ends the lookup with errNoActiveSession, and the final call
// with a new context shows the same database still reads.
TEST_F(DjaySource, ExpiredContextStopsTheSource) {
    REQUIRE_SQLITE();
    Library()->AddHistoryItem(1, record());
    auto [ctx, cancel] = core::Context::WithCancel(core::Context());
    cancel();
    auto got = Current(ctx);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(nowplaying::errNoActiveSession)) << got.error().Text();
    EXPECT_TRUE(Current());
}

}  // namespace
