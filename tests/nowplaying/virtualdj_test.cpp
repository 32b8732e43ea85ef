/*
 * Tests the VirtualDJ now-playing source in its two parts and as a whole. The endpoint part sends
 * a form-encoded script to the Network Control endpoint on a local HttpServer and parses its
 * six-field answer. The history part reads the newest .m3u playlist in the home folder's History
 * folder and takes the last entry's start and length from its #EXTVDJ tags. It then names the
 * track from tracklist.txt or from the file name. The whole-source tests put a fake VirtualDJ
 * process on scripted ports and check that ports are tried lowest first, that endpoint failures
 * fall through to the history, and that nothing is asked when no VirtualDJ runs.
 */
#include "nowplaying/virtualdj.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <ostream>
#include <string>
#include <vector>

#include "core/context.h"
#include "nowplaying/fake_system.h"
#include "nowplaying/sources.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/http.h"
#include "support/http_server.h"
#include "support/print_track.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nowplaying::Track;
using testsupport::FakeSystem;
using testsupport::HttpServer;
using testsupport::TempDir;
using TimePoint = std::chrono::system_clock::time_point;

// The script, form-encoded by hand from its plain text: each quote, back
// quote, bar, question mark and colon as %XX, each space as "+".
constexpr std::string_view kEncodedScript =
    "deck+master+play+%3F+deck+master+is_audible+%3F+get_text+%27%60deck+master+get_loaded_song+%22title%22%60"
    "%7C%7C%7C%60deck+master+get_loaded_song+%22artist%22%60%7C%7C%7C%60deck+master+get_loaded_song+%22album%22%60"
    "%7C%7C%7C%60deck+master+get_loaded_song+%22genre%22%60%7C%7C%7C%60deck+master+get_loaded_song+%22bpm%22%60"
    "%7C%7C%7C%60deck+master+get_loaded_song+%22key%22%60%27+%3A+get_text+%27%27+%3A+get_text+%27%27";

// An answer as the endpoint sends it: fields split by '|||' in the order title, artist, album,
// genre, tempo, key.
const std::string kAnswer = "Song A|||Artist B|||Album|||House|||124.00|||8A";

// The Track the endpoint path yields, with its fixed source and detection texts.
Track DeckTrack(std::string title, std::string artist, std::string album, std::string genre, double bpm,
                std::string key) {
    Track t;
    t.Title = std::move(title);
    t.Artist = std::move(artist);
    t.Album = std::move(album);
    t.Genre = std::move(genre);
    t.BPM = bpm;
    t.Key = std::move(key);
    t.Source = "VirtualDJ";
    t.Detection = "VirtualDJ master-deck metadata";
    return t;
}

// The Track the history path yields: only title and artist are set, and the other fields keep
// Track's defaults.
Track HistoryTrack(std::string artist, std::string title) {
    Track t;
    t.Title = std::move(title);
    t.Artist = std::move(artist);
    t.Source = "VirtualDJ";
    t.Detection = "VirtualDJ play history";
    return t;
}

HttpServer::Reply Answer(std::string body) {
    HttpServer::Reply reply;
    reply.body = std::move(body);
    return reply;
}

// Nothing found is errNoActiveSession; a track or any other error fails this check.
bool IsNothingFound(const core::Result<Track>& got) {
    return !got && got.error().Is(nowplaying::errNoActiveSession);
}

// --- the Network Control endpoint --------------------------------------------

TEST(VirtualDJEndpoint, FormEncoding) {
    struct Case {
        std::string in;
        std::string want;
    };
    // Letters, digits and -_.~ pass unchanged and a space becomes '+'. Every other byte becomes
    // %XX in upper-case hex, including UTF-8 bytes, NUL and DEL.
    const std::vector<Case> cases = {
        {"a b", "a+b"},
        {"AZaz09-_.~", "AZaz09-_.~"},
        {"'`\"|?:/&=+%", "%27%60%22%7C%3F%3A%2F%26%3D%2B%25"},
        {"caf\xc3\xa9", "caf%C3%A9"},
        {std::string("\x00\x7f", 2), "%00%7F"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(nowplaying::formEncode(c.in), c.want);
    }
    // The real script must encode to exactly the hand-written form above.
    EXPECT_EQ(nowplaying::formEncode(nowplaying::virtualDJScript), kEncodedScript);
}

TEST(VirtualDJEndpoint, RequestAsSent) {
    struct Case {
        const char* name;
        std::optional<std::string> token;
        std::string wantAuthorization;  // "" when no header may be sent
    };
    // The token comes from VIRTUALDJ_NETWORK_CONTROL_TOKEN and is trimmed. A Bearer header is sent
    // only when something is left after trimming.
    const std::vector<Case> cases = {
        {"no token", std::nullopt, ""},
        {"token trimmed", "  s3cret\t", "Bearer s3cret"},
        {"token of spaces only", "   ", ""},
        {"empty token", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer server;
        server.Enqueue(Answer(kAnswer));
        FakeSystem system;
        system.SetEnv("VIRTUALDJ_NETWORK_CONTROL_TOKEN", c.token);
        // Trailing slashes of the base do not double in the path.
        auto got = nowplaying::queryVirtualDJ(core::Context(), system, server.Url("/") + "/");
        ASSERT_TRUE(got) << got.error().Text();
        auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].target, "/query?script=" + std::string(kEncodedScript));
        // HasHeader and HeaderValue together tell an absent header from an empty one.
        EXPECT_EQ(requests[0].HasHeader("Authorization"), !c.wantAuthorization.empty());
        EXPECT_EQ(requests[0].HeaderValue("Authorization"), c.wantAuthorization);
    }
}

TEST(VirtualDJEndpoint, Answers) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<Track> want;  // nullopt: errNoActiveSession
    };
    // A trailing percent sign is dropped from the tempo, and a tempo that does not parse reads 0.
    // A field count other than six, an empty title or a blank artist counts as nothing playing.
    const std::vector<Case> cases = {
        {"playing master deck", kAnswer, DeckTrack("Song A", "Artist B", "Album", "House", 124, "8A")},
        {"tempo with a percent sign", "Song A|||Artist B|||||||||124.5%|||Am",
         DeckTrack("Song A", "Artist B", "", "", 124.5, "Am")},
        {"percent sign only", "Song A|||Artist B|||||||||%|||", DeckTrack("Song A", "Artist B", "", "", 0, "")},
        {"tempo not a number", "Song A|||Artist B|||||||||fast|||", DeckTrack("Song A", "Artist B", "", "", 0, "")},
        {"fields and body trimmed", "\r\n  Song A  ||| Artist B |||  Album |||House ||| 126 ||| 11B \n",
         DeckTrack("Song A", "Artist B", "Album", "House", 126, "11B")},
        {"the key is not converted", "Song A|||Artist B|||||||||128|||A minor",
         DeckTrack("Song A", "Artist B", "", "", 128, "A minor")},
        {"empty answer: paused or silent", "", std::nullopt},
        {"only white space", " \r\n", std::nullopt},
        {"five fields", "Song A|||Artist B|||Album|||House|||124", std::nullopt},
        {"seven fields", kAnswer + "|||extra", std::nullopt},
        {"no title", "|||Artist B|||Album|||House|||124|||8A", std::nullopt},
        {"blank artist", "Song A|||  |||Album|||House|||124|||8A", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer server;
        server.Enqueue(Answer(c.body));
        FakeSystem system;
        auto got = nowplaying::queryVirtualDJ(core::Context(), system, server.Url(""));
        if (c.want) {
            ASSERT_TRUE(got) << got.error().Text();
            EXPECT_EQ(*got, *c.want);
        } else {
            EXPECT_TRUE(IsNothingFound(got)) << (got ? got->Title : got.error().Text());
        }
    }
}

TEST(VirtualDJEndpoint, BadStatusNamesTheStatusLine) {
    HttpServer server;
    // A non-200 status is an error naming status and reason even when the body is valid, and that
    // error is not errNoActiveSession.
    server.Enqueue({.status = 401, .reason = "Unauthorized", .body = kAnswer});
    FakeSystem system;
    auto got = nowplaying::queryVirtualDJ(core::Context(), system, server.Url(""));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "VirtualDJ Network Control returned 401 Unauthorized");
    EXPECT_FALSE(got.error().Is(nowplaying::errNoActiveSession));
}

TEST(VirtualDJEndpoint, ReadsAtMostSixteenKilobytes) {
    const std::string head = "Song A|||Artist B|||Album|||House|||124|||";
    HttpServer server;
    // Only virtualDJMaxAnswerBytes of the body are read, so the key keeps what fits after the
    // first five fields and their separators.
    server.Enqueue(Answer(head + std::string(40000, 'k')));
    FakeSystem system;
    auto got = nowplaying::queryVirtualDJ(core::Context(), system, server.Url(""));
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Key.size(), nowplaying::virtualDJMaxAnswerBytes - head.size());
}

TEST(VirtualDJEndpoint, EachRequestEndsAfterItsLimit) {
    HttpServer server;
    // The server waits 30 s before sending headers. The request must end with errTimeout, and the
    // 7 s bound leaves room around the 700 ms limit the message names.
    server.Enqueue({.body = kAnswer, .delayBeforeHeaders = 30s});
    FakeSystem system;
    auto started = core::Clock::now();
    auto got = nowplaying::queryVirtualDJ(core::Context(), system, server.Url(""));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(platform::http::errTimeout)) << got.error().Text();
    EXPECT_LT(core::Clock::now() - started, 7s) << "the 700 ms limit was not applied";
}

TEST(VirtualDJEndpoint, CallersDeadlineCutsTheRequestShort) {
    HttpServer server;
    server.Enqueue({.body = kAnswer, .delayBeforeHeaders = 5s});
    FakeSystem system;
    // The 100 ms deadline is shorter than the 5 s delay, so the error is the context's
    // errDeadlineExceeded, not the request's own timeout.
    auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), 100ms);
    auto got = nowplaying::queryVirtualDJ(ctx, system, server.Url(""));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(core::errDeadlineExceeded)) << got.error().Text();
}

TEST(VirtualDJEndpoint, PortsOfAllVirtualDJProcessesAscending) {
    FakeSystem system;
    system.SetPorts(10, {9000, 80});
    system.SetPorts(11, {80, 0, 443});
    system.SetPorts(12, {8080});
    // Ports of the given pids are merged, sorted and de-duplicated, with port 0 dropped: {9000,
    // 80} and {80, 0, 443} give {80, 443, 9000}. Pid 12 is not asked, so 8080 is absent.
    EXPECT_EQ(nowplaying::listeningTCPPorts(system, {10, 11}), (std::vector<std::uint16_t>{80, 443, 9000}));
    EXPECT_TRUE(nowplaying::listeningTCPPorts(system, {13}).empty());
}

// --- the play history ----------------------------------------------------------

// A VirtualDJ home folder with its "History" folder.
class VirtualDJHome {
public:
    // The History folder is created up front so every instance is a usable home; a failure is
    // reported but does not stop the test.
    VirtualDJHome() { EXPECT_TRUE(platform::CreateDirectories(History())); }
    const std::string& Path() const { return dir_.Path(); }
    std::string History() const { return dir_.Join("History"); }

    // A playlist modified `age` ago.
    void Playlist(const std::string& name, const std::string& content, std::chrono::seconds age = 0s) {
        // Writes the file, then sets its modification time back by age, which is what decides the
        // newest playlist.
        const std::string path = platform::JoinPath(History(), name);
        testsupport::WriteFile(path, content);
        std::filesystem::last_write_time(std::filesystem::u8path(path),
                                         std::filesystem::file_time_type::clock::now() - age);
    }
    // tracklist.txt sits beside the playlists in the History folder.
    void Tracklist(const std::string& content) {
        testsupport::WriteFile(platform::JoinPath(History(), "tracklist.txt"), content);
    }

private:
    TempDir dir_;
};

// The default lastplaytime of every entry, in Unix seconds; kStartTime is the same instant as a
// time point.
constexpr std::int64_t kStart = 1709294000;
const TimePoint kStartTime{std::chrono::seconds(kStart)};

std::string extvdj(const std::string& tags) { return "#EXTVDJ:" + tags; }

// The defaults make an entry labelled 21:04 that starts at kStart and lasts 200 s. The artist tag
// is not used to name the track; the tests always expect the tracklist or file-name artist
// instead.
std::string entryTags(const std::string& time = "21:04", const std::string& start = std::to_string(kStart),
                      const std::string& length = "200") {
    return "<filesize>1234</filesize><time>" + time + "</time><lastplaytime>" + start +
           "</lastplaytime><songlength>" + length + "</songlength><artist>ignored</artist>";
}

// The reference the tag scanner is checked against. A tag is a name of non-'>' characters, then a
// value without '<', then any closing tag; matches do not overlap and are found left to right.
std::vector<std::pair<std::string, std::string>> RegexTags(const std::string& line) {
    static const std::regex pattern("<([^>]+)>([^<]*)</[^>]+>");
    std::vector<std::pair<std::string, std::string>> tags;
    for (std::sregex_iterator it(line.begin(), line.end(), pattern), end; it != end; ++it) {
        tags.emplace_back((*it)[1].str(), (*it)[2].str());
    }
    return tags;
}

TEST(VirtualDJHistory, TagsMatchThePattern) {
    using Tags = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string line;
        Tags want;
    };
    // Covers a closing name that differs, an empty name, nested openings, a '>' inside the value
    // and junk between tags.
    const std::vector<Case> cases = {
        {"#EXTVDJ:<time>21:04</time><songlength> 200 </songlength>", {{"time", "21:04"}, {"songlength", " 200 "}}},
        {"#EXTVDJ:<a></a>", {{"a", ""}}},
        {"#EXTVDJ:<>x</a><b>y</b>", {{"b", "y"}}},
        {"#EXTVDJ:<a>x</>", {}},
        {"#EXTVDJ:<a>x<b>y</b>", {{"b", "y"}}},
        {"#EXTVDJ:<<a>v</a>", {{"<a", "v"}}},
        {"#EXTVDJ:<a>v>w</b<c>", {{"a", "v>w"}}},
        {"#EXTVDJ:<a>unclosed", {}},
        {"<a>1</a>junk<b>2</b>", {{"a", "1"}, {"b", "2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(nowplaying::virtualDJTags(c.line), c.want);
        // The reference must give the same expected result, so these cases pin the regex too.
        EXPECT_EQ(RegexTags(c.line), c.want);
    }

    // Every short line over the characters that matter, against the pattern
    // itself.
    std::mt19937 random(12345);
    // The six characters that decide a match; the fixed seed makes any failure repeat.
    const std::string alphabet = "<>/ab ";
    for (int i = 0; i < 20000; ++i) {
        // random() % 14 gives lengths 0 through 13.
        std::string line(random() % 14, ' ');
        for (char& ch : line) ch = alphabet[random() % alphabet.size()];
        ASSERT_EQ(nowplaying::virtualDJTags(line), RegexTags(line)) << "line: " << line;
    }

    // Many openings before one late ">": none of them starts a tag, and the
    // one after them still does.
    const std::string openings(400000, '<');
    // A tag name may hold '<', so every opening can reach the lone '>' without a closing tag after
    // it; the result must still be empty.
    EXPECT_EQ(nowplaying::virtualDJTags(openings + ">"), Tags{});
    EXPECT_EQ(nowplaying::virtualDJTags(openings + "><a>1</a>"), (Tags{{"a", "1"}}));
}

TEST(VirtualDJHistory, LongTagValueIsReadWithoutExhaustingTheStack) {
    VirtualDJHome home;
    const std::string artist(300000, 'a');
    // The tag value is 300 000 characters long. With no tracklist.txt the artist still comes from
    // the file name "B - S", not from the tag.
    home.Playlist("h.m3u", extvdj("<artist>" + artist + "</artist>" + entryTags()) + "\nC:\\Music\\B - S.mp3\n");
    auto got = nowplaying::currentVirtualDJHistoryAt(kStartTime, home.Path());
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Artist, "B");
}

// An entry plays from its start through start plus length, both ends included: with length 200,
// kStart and kStart + 200 play, while kStart - 1 and kStart + 201 do not.
TEST(VirtualDJHistory, PlayingWindowIsInclusive) {
    VirtualDJHome home;
    home.Playlist("2024-03-01.m3u", extvdj(entryTags()) + "\nC:\\Music\\x.mp3\n");
    home.Tracklist("VirtualDJ History 2024/03/01\n------------------------------\n\n21:04 : Artist B - Song A\n");
    struct Case {
        const char* name;
        TimePoint now;
        bool playing;
    };
    const std::vector<Case> cases = {
        {"at its start", kStartTime, true},
        {"at its start plus its length", kStartTime + 200s, true},
        {"one second before its start", kStartTime - 1s, false},
        {"one second after its end", kStartTime + 201s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = nowplaying::currentVirtualDJHistoryAt(c.now, home.Path());
        if (c.playing) {
            ASSERT_TRUE(got) << got.error().Text();
            EXPECT_EQ(*got, HistoryTrack("Artist B", "Song A"));
        } else {
            EXPECT_TRUE(IsNothingFound(got));
        }
    }
}

TEST(VirtualDJHistory, PlaylistCases) {
    const std::string path = "C:\\Music\\x.mp3";
    const std::string tracklist = "21:04 : Artist B - Song A\n";
    struct Case {
        const char* name;
        std::string playlist;
        // A tracklist line is chosen when its trimmed text starts with the trimmed time label
        // followed by " : ", and the last such line wins. Its text splits at the first " - " into
        // artist and title. A matching line without " - " gives nothing, even when the file name
        // would split.
        std::string tracklist;
        std::optional<Track> want;
        // Ten seconds into the default entry, unless a case sets another time.
        TimePoint now = kStartTime + 10s;
    };
    // Only the last #EXTVDJ line directly followed by a path line counts; blank and # lines after
    // the path are skipped. Tag names ignore case, and a repeated tag keeps its later value: here
    // length 5, so the entry is over at +10 s. A length that is missing, non-numeric, zero or
    // negative means nothing plays.
    const std::vector<Case> cases = {
        {"one entry", extvdj(entryTags()) + "\n" + path, tracklist, HistoryTrack("Artist B", "Song A")},
        {"the last entry counts",
         extvdj(entryTags("20:58", std::to_string(kStart - 300))) + "\nC:\\old.mp3\n" + extvdj(entryTags()) + "\n" +
             path + "\n",
         "20:58 : Old - Track\n" + tracklist, HistoryTrack("Artist B", "Song A")},
        {"the last entry has not started yet", extvdj(entryTags()) + "\n" + path + "\n" +
                                          extvdj(entryTags("21:10", std::to_string(kStart + 360))) + "\nC:\\b.mp3",
         tracklist, std::nullopt},
        {"Windows line ends", extvdj(entryTags()) + "\r\n" + path + "\r\n", tracklist,
         HistoryTrack("Artist B", "Song A")},
        {"blank and comment lines after the path are skipped",
         "#EXTM3U\n" + extvdj(entryTags()) + "\n" + path + "\n\n   \n#comment\n", tracklist,
         HistoryTrack("Artist B", "Song A")},
        {"a blank line instead of the #EXTVDJ line", extvdj(entryTags()) + "\n\n" + path, tracklist, std::nullopt},
        {"another comment instead of the #EXTVDJ line", "#EXTINF:200,Artist B - Song A\n" + path, tracklist,
         std::nullopt},
        {"the path on the first line", path + "\n", tracklist, std::nullopt},
        {"no path at all", extvdj(entryTags()) + "\n", tracklist, std::nullopt},
        {"empty playlist", "", tracklist, std::nullopt},
        {"tag names without regard to case",
         extvdj("<Time>21:04</Time><LastPlayTime>" + std::to_string(kStart) + "</LastPlayTime><SONGLENGTH>200</SONGLENGTH>") +
             "\n" + path,
         tracklist, HistoryTrack("Artist B", "Song A")},
        {"a tag given twice: the later value",
         extvdj("<time>20:00</time>" + entryTags() + "<songlength>5</songlength>") + "\n" + path, tracklist,
         std::nullopt},
        {"fractional length", extvdj(entryTags("21:04", std::to_string(kStart), "10.5")) + "\n" + path, tracklist,
         HistoryTrack("Artist B", "Song A")},
        {"length not a number", extvdj(entryTags("21:04", std::to_string(kStart), "long")) + "\n" + path, tracklist,
         std::nullopt},
        {"length zero", extvdj(entryTags("21:04", std::to_string(kStart), "0")) + "\n" + path, tracklist,
         std::nullopt},
        {"negative length", extvdj(entryTags("21:04", std::to_string(kStart), "-5")) + "\n" + path, tracklist,
         std::nullopt},
        {"no start", extvdj("<time>21:04</time><songlength>200</songlength>") + "\n" + path, tracklist, std::nullopt},
        {"a start long before the epoch", extvdj(entryTags("21:04", "-9000000000")) + "\n" + path, tracklist,
         std::nullopt},
        // An unreadable start is the epoch itself: long over by now.
        {"start not a number", extvdj(entryTags("21:04", "soon")) + "\n" + path, tracklist, std::nullopt},
        {"start not a number, just after the epoch", extvdj(entryTags("21:04", "soon")) + "\n" + path, tracklist,
         HistoryTrack("Artist B", "Song A"), TimePoint(100s)},
        {"tracklist line with the time label", extvdj(entryTags(" 21:04 ")) + "\n" + path,
         "21:03 : Other - Track\n  21:04 : Artist B - Song A - Extended Mix  \n",
         HistoryTrack("Artist B", "Song A - Extended Mix")},
        {"the last of several tracklist lines", extvdj(entryTags()) + "\n" + path,
         "21:04 : First - One\r\n21:04 : Artist B - Song A\r\n", HistoryTrack("Artist B", "Song A")},
        {"a longer time is another label", extvdj(entryTags()) + "\nC:\\Music\\Artist C - Song D.mp3",
         "21:045 : Artist B - Song A\n121:04 : Artist B - Song A\n", HistoryTrack("Artist C", "Song D")},
        {"no tracklist line: the file name", extvdj(entryTags("22:00")) + "\nC:\\Music\\Artist B - Song A.mp3",
         tracklist, HistoryTrack("Artist B", "Song A")},
        {"no time label: the file name", extvdj("<lastplaytime>" + std::to_string(kStart) +
                                                "</lastplaytime><songlength>200</songlength>") +
                                             "\n/music/house/Artist B - Song A.flac",
         tracklist, HistoryTrack("Artist B", "Song A")},
        {"a file name without \" - \"", extvdj(entryTags("22:00")) + "\nC:\\Music\\SongA.mp3", tracklist,
         std::nullopt},
        {"a tracklist line without \" - \"", extvdj(entryTags()) + "\nC:\\Music\\Artist C - Song D.mp3",
         "21:04 : Just a title\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh home for each case, so no playlist or tracklist carries over.
        VirtualDJHome home;
        home.Playlist("history.m3u", c.playlist);
        home.Tracklist(c.tracklist);
        auto got = nowplaying::currentVirtualDJHistoryAt(c.now, home.Path());
        if (c.want) {
            ASSERT_TRUE(got) << got.error().Text();
            EXPECT_EQ(*got, *c.want);
        } else {
            EXPECT_TRUE(IsNothingFound(got)) << (got ? got->Title : got.error().Text());
        }
    }
}

TEST(VirtualDJHistory, EntryFields) {
    VirtualDJHome home;
    // The time label is kept untrimmed, the path is trimmed, and the fractional length is read to
    // the millisecond: 245.25 s is 245250 ms.
    home.Playlist("a.m3u", extvdj(entryTags(" 21:04 ", std::to_string(kStart), "245.25")) + "\n  C:\\Music\\x.mp3  \n");
    auto entry = nowplaying::newestVirtualDJHistory(home.History());
    ASSERT_TRUE(entry) << entry.error().Text();
    EXPECT_EQ(entry->Path, "C:\\Music\\x.mp3");
    EXPECT_EQ(entry->TimeLabel, " 21:04 ");
    EXPECT_EQ(entry->Start, kStartTime);
    EXPECT_EQ(entry->SongLength, 245250ms);
}

// Only the playlist with the newest modification time is read, whatever its name, and only the
// lower-case .m3u extension counts as a playlist.
TEST(VirtualDJHistory, OnlyTheNewestPlaylistIsRead) {
    const std::string playing = extvdj(entryTags()) + "\nC:\\Music\\Artist B - Song A.mp3\n";
    const std::string over =
        extvdj(entryTags("20:00", std::to_string(kStart - 3600))) + "\nC:\\Music\\Old - Track.mp3\n";
    const TimePoint now = kStartTime + 5s;
    {
        SCOPED_TRACE("the newer file plays");
        VirtualDJHome home;
        home.Playlist("b.m3u", over, 3600s);
        home.Playlist("a.m3u", playing, 60s);
        EXPECT_EQ(nowplaying::currentVirtualDJHistoryAt(now, home.Path()), HistoryTrack("Artist B", "Song A"));
    }
    {
        SCOPED_TRACE("the newer file is over, whatever the names");
        VirtualDJHome home;
        home.Playlist("z.m3u", playing, 3600s);
        home.Playlist("a.m3u", over, 60s);
        EXPECT_TRUE(IsNothingFound(nowplaying::currentVirtualDJHistoryAt(now, home.Path())));
    }
    {
        SCOPED_TRACE("other extensions are not playlists");
        VirtualDJHome home;
        home.Playlist("old.m3u", playing, 3600s);
        home.Playlist("new.M3U", over, 60s);
        home.Playlist("new.m3u8", over, 60s);
        home.Playlist("new.m3u.bak", over, 60s);
        EXPECT_EQ(nowplaying::currentVirtualDJHistoryAt(now, home.Path()), HistoryTrack("Artist B", "Song A"));
    }
    {
        SCOPED_TRACE("no playlist");
        VirtualDJHome home;
        home.Playlist("notes.txt", playing);
        EXPECT_TRUE(IsNothingFound(nowplaying::currentVirtualDJHistoryAt(now, home.Path())));
    }
    {
        SCOPED_TRACE("no History folder");
        TempDir empty;
        EXPECT_TRUE(IsNothingFound(nowplaying::currentVirtualDJHistoryAt(now, empty.Path())));
    }
}

// Returns artist and title from a tracklist path, a time label and a file path. The file name is
// used only when no tracklist line matches or the file is missing. The name is the last segment
// after '/' or '\', without what follows its last dot, split at the first " - ".
TEST(VirtualDJHistory, MetadataFromTracklistOrFileName) {
    TempDir dir;
    const std::string tracklist = dir.Join("tracklist.txt");
    testsupport::WriteFile(tracklist, "21:04 : Artist B - Song A\n21:10 :  - Untitled\n21:20 : Solo\n");
    struct Case {
        const char* name;
        std::string tracklist;
        std::string label;
        std::string path;
        std::pair<std::string, std::string> want;
    };
    const std::string missing = dir.Join("missing.txt");
    const std::vector<Case> cases = {
        {"tracklist line", tracklist, "21:04", "C:\\x.mp3", {"Artist B", "Song A"}},
        // Trimmed, " - Untitled" loses the space that made it a separator.
        {"a dash at the start of the display text", tracklist, "21:10", "C:\\A - B.mp3", {"", ""}},
        {"tracklist line without a dash", tracklist, "21:20", "C:\\Artist C - Song D.mp3", {"", ""}},
        {"no tracklist: Windows path", missing, "21:04", "C:\\Music\\Artist B - Song A.mp3", {"Artist B", "Song A"}},
        {"slash path", missing, "", "/music/Artist B - Song A.mp3", {"Artist B", "Song A"}},
        {"only the last dot is the extension", missing, "", "C:\\M\\Artist B - Song A. Remix.v2.mp3",
         {"Artist B", "Song A. Remix.v2"}},
        {"no extension", missing, "", "C:\\M\\Artist B - Song A", {"Artist B", "Song A"}},
        {"a dot in a folder is not an extension", missing, "", "C:\\M.v2\\Artist B - Song A", {"Artist B", "Song A"}},
        {"no dash in the file name", missing, "", "C:\\Music\\SongA.mp3", {"", ""}},
        {"a dash without spaces", missing, "", "C:\\Music\\Artist-Song.mp3", {"", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nowplaying::virtualDJHistoryMetadata(c.tracklist, c.label, c.path), c.want);
    }
}

TEST(VirtualDJHistory, HomeFolder) {
    struct Case {
        const char* name;
        std::optional<std::string> registry;
        std::optional<std::string> localAppData;
        std::optional<std::string> userProfile;
        std::string want;
    };
    // A non-blank registry HomeFolder value wins, trimmed. Otherwise the home is
    // LOCALAPPDATA\VirtualDJ, or USERPROFILE\Documents\VirtualDJ when LOCALAPPDATA is empty or
    // unset.
    const std::vector<Case> cases = {
        {"registry value trimmed", " /vdj/home ", "/local", "/profile", "/vdj/home"},
        {"blank registry value", "  ", "/local", "/profile", platform::JoinPath("/local", "VirtualDJ")},
        {"no registry value", std::nullopt, "/local", "/profile", platform::JoinPath("/local", "VirtualDJ")},
        {"empty LOCALAPPDATA", std::nullopt, "", "/profile",
         platform::JoinPath(platform::JoinPath("/profile", "Documents"), "VirtualDJ")},
        {"no LOCALAPPDATA", std::nullopt, std::nullopt, "/profile",
         platform::JoinPath(platform::JoinPath("/profile", "Documents"), "VirtualDJ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystem system;
        system.SetRegistryString("Software\\VirtualDJ", "HomeFolder", c.registry);
        system.SetEnv("LOCALAPPDATA", c.localAppData);
        system.SetEnv("USERPROFILE", c.userProfile);
        EXPECT_EQ(nowplaying::virtualDJHomeFolder(system), c.want);
    }
}

// --- the whole source ------------------------------------------------------------

class VirtualDJSource : public ::testing::Test {
protected:
    // Each test starts with VirtualDJ.exe as pid 10 and an empty History under the default home
    // LOCALAPPDATA\VirtualDJ. It has no ports unless the test sets them.
    void SetUp() override {
        system_.AddProcess(10, "VirtualDJ.exe");
        system_.SetEnv("LOCALAPPDATA", local_.Path());
        ASSERT_TRUE(platform::CreateDirectories(History()));
    }
    std::string History() const { return platform::JoinPath(local_.Join("VirtualDJ"), "History"); }

    // A history whose last entry plays at the fake clock's time.
    void PlayingHistory() {
        // The entry starts 30 s before the fake clock's now and lasts the default 200 s, so it is
        // playing at the fake clock's time.
        const auto start = std::chrono::duration_cast<std::chrono::seconds>(system_.Now().time_since_epoch()) - 30s;
        testsupport::WriteFile(platform::JoinPath(History(), "h.m3u"),
                               extvdj(entryTags("21:04", std::to_string(start.count()))) + "\nC:\\x.mp3\n");
        testsupport::WriteFile(platform::JoinPath(History(), "tracklist.txt"), "21:04 : History Artist - History Song\n");
    }

    core::Result<Track> Current(const core::Context& ctx = core::Context()) {
        nowplaying::Look look(system_);
        return nowplaying::currentVirtualDJ(ctx, look);
    }

    TempDir local_;
    FakeSystem system_;
};

// The endpoint answer wins over a history that is also playing.
TEST_F(VirtualDJSource, MasterDeckFromTheEndpoint) {
    HttpServer server;
    server.Enqueue(Answer(kAnswer));
    system_.SetPorts(10, {server.Port()});
    PlayingHistory();
    EXPECT_EQ(Current(), DeckTrack("Song A", "Artist B", "Album", "House", 124, "8A"));
}

TEST_F(VirtualDJSource, PortsAreTriedLowestFirstUntilOneNamesATrack) {
    HttpServer a;
    HttpServer b;
    // Ports come from the OS, so which server is lower is worked out at run time.
    HttpServer* low = a.Port() < b.Port() ? &a : &b;
    HttpServer* high = low == &a ? &b : &a;
    struct Case {
        const char* name;
        HttpServer::Reply lowReply;
        std::string wantTitle;
        std::size_t highRequests;
    };
    // highRequests is what the higher port receives in this case. It is 0 when the lower port
    // names a track, and 1 when the lower port fails with any status or names nothing.
    const std::vector<Case> cases = {
        {"the lower port answers", Answer("Low|||Artist|||||||||120|||"), "Low", 0},
        {"401 from the lower port", {.status = 401, .reason = "Unauthorized"}, "High", 1},
        {"500 from the lower port", {.status = 500, .reason = "Internal Server Error"}, "High", 1},
        {"nothing playing on the lower port", Answer(""), "High", 1},
        {"six fields short on the lower port", Answer("Low|||Artist|||120"), "High", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Requests pile up on the shared servers across cases, so the count is taken as a
        // difference.
        const std::size_t highBefore = high->Requests().size();
        low->Enqueue(c.lowReply);
        high->Enqueue(Answer("High|||Artist|||||||||120|||"));
        // The higher port is listed first, so the lowest-first order must come from the source,
        // not from this list.
        system_.SetPorts(10, {high->Port(), low->Port()});
        auto got = Current();
        ASSERT_TRUE(got) << got.error().Text();
        EXPECT_EQ(got->Title, c.wantTitle);
        EXPECT_EQ(high->Requests().size() - highBefore, c.highRequests);
    }
}

TEST_F(VirtualDJSource, HistoryWhenTheEndpointNamesNothing) {
    // The server is destroyed on return, leaving a port with no server behind it.
    const std::uint16_t closedPort = [] {
        HttpServer gone;
        return gone.Port();
    }();
    HttpServer silent;
    silent.Enqueue(Answer(""));
    HttpServer denied;
    denied.Enqueue({.status = 401, .reason = "Unauthorized"});
    // A closed port, an empty answer and a 401 each fall through to the next port and finally to
    // the history. The silent and denied servers are each asked once.
    system_.SetPorts(10, {closedPort, silent.Port(), denied.Port()});
    PlayingHistory();
    EXPECT_EQ(Current(), HistoryTrack("History Artist", "History Song"));
    EXPECT_EQ(silent.Requests().size(), 1u);
    EXPECT_EQ(denied.Requests().size(), 1u);
}

// No history is written, so after the 503 only errNoActiveSession remains, and its text does not
// mention Network Control.
TEST_F(VirtualDJSource, EndpointErrorsNeverSurface) {
    HttpServer denied;
    denied.Enqueue({.status = 503, .reason = "Service Unavailable"});
    system_.SetPorts(10, {denied.Port()});
    auto got = Current();
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(nowplaying::errNoActiveSession)) << got.error().Text();
    EXPECT_EQ(got.error().Text().find("Network Control"), std::string::npos) << got.error().Text();
}

TEST_F(VirtualDJSource, NoPortsGoesStraightToTheHistory) {
    PlayingHistory();
    EXPECT_EQ(Current(), HistoryTrack("History Artist", "History Song"));
}

TEST_F(VirtualDJSource, NotRunningAsksNothing) {
    HttpServer server;
    // Neither name counts as VirtualDJ, so no port is looked up and no request is sent, even
    // though the history is playing.
    system_.SetProcesses({{11, "virtualdj_pc.exe"}, {12, "VirtualDJ Helper.exe"}});
    system_.SetPorts(11, {server.Port()});
    PlayingHistory();
    auto got = Current();
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(nowplaying::errNoActiveSession));
    EXPECT_EQ(system_.PortCalls(), 0);
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(VirtualDJSource, ExpiredContextSendsNothing) {
    HttpServer server;
    server.Enqueue(Answer(kAnswer));
    system_.SetPorts(10, {server.Port()});
    PlayingHistory();
    auto [ctx, cancel] = core::Context::WithCancel(core::Context());
    // The context is cancelled before the call, and no request may reach the server.
    cancel();
    auto got = Current(ctx);
    // The history costs no wait, so it still answers.
    EXPECT_EQ(got, HistoryTrack("History Artist", "History Song"));
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(VirtualDJSource, RegistryHomeFolderWins) {
    VirtualDJHome home;
    // This entry starts at the fake clock's now, so it plays. With no tracklist, its file name
    // gives the artist and title.
    home.Playlist("h.m3u", extvdj(entryTags("21:04", std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                                        system_.Now().time_since_epoch())
                                                                        .count()))) +
                               "\nC:\\Registry Artist - Registry Song.mp3\n");
    // The padded registry path is trimmed and used instead of LOCALAPPDATA\VirtualDJ, whose
    // history PlayingHistory also fills.
    system_.SetRegistryString("Software\\VirtualDJ", "HomeFolder", "  " + home.Path() + " ");
    PlayingHistory();
    EXPECT_EQ(Current(), HistoryTrack("Registry Artist", "Registry Song"));
}

}  // namespace
