/*
 * Tests the rekordbox deck reader in layers. Positioned texts are parsed into decks by
 * window-relative geometry, and clock strings are parsed into seconds. A deck is then chosen by
 * comparing each deck's clock with the clocks kept from the previous reading. The whole reader
 * runs on a Native whose process, window and accessibility tree are faked: the RekordboxReader
 * fixture's opener turns its Screen into a fresh tree at each reading. Native keeps the deck state
 * between readings, so the steps inside a reader test depend on running in the order written. The
 * last group checks the tree walk alone, including that every handed-out element is released.
 */
#include "nowplaying/rekordbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nowplaying/native.h"
#include "nowplaying/rekordbox_fakes.h"

namespace {

using namespace nowplaying;
using rekordboxfakes::Node;
using rekordboxfakes::Text;

// With this 1600 x 900 window, the cases below put the title width threshold at 400 (a quarter of
// the width) and the end of the deck area at Top 495 (55 % of the height).
const uiaRect kWindow{0, 0, 1600, 900};

// Takes left, top, width and height, which uiaRect stores as they are, unlike the fakes' Text,
// which stores right and bottom.
uiaText at(std::string name, double left, double top, double width, double height) {
    return {std::move(name), {left, top, width, height}};
}

// --- Geometry ---

TEST(RekordboxGeometry, TitleArtistAndRowFromPositions) {
    // Title at Left 10, Top 100, 400 x 20; artist just below; row texts to
    // the artist's right. Each case adds or changes texts around that.
    const uiaText title = at("Strobe", 10, 100, 400, 20);
    // The artist sits at Top 120, which is 20 below the title's top and just under its bottom
    // edge.
    const uiaText artist = at("deadmau5", 10, 120, 200, 16);
    // Each wanted deck reads as title, artist, tempo text, key text, elapsed seconds and the
    // title's top.
    struct Case {
        std::string_view name;
        std::vector<uiaText> texts;
        std::vector<rekordboxDeck> want;
    };
    // Worked example for the 65 % case: the artist has Left 10 and width 200, so the row starts
    // right of 10 + 130 = 140. "128.00" at 141 is taken and "8A" at exactly 140 is not. The clock
    // at Top 129 also falls outside the row, so elapsed stays 0.
    const Case cases[] = {
        {"title, artist and a full row",
         {title, artist, at("128.00", 300, 120, 50, 16), at("8A", 360, 121, 20, 16), at("2:05", 400, 119, 40, 16)},
         {{"Strobe", "deadmau5", "128.00", "8A", 125, 100}}},
        {"title 14 high is no title", {at("Strobe", 10, 100, 400, 14), at("deadmau5", 10, 120, 200, 14)}, {}},
        {"title 399 wide is no title", {at("Strobe", 10, 100, 399, 20), artist}, {}},
        {"title at Top 496 is below the deck area", {at("Strobe", 10, 496, 400, 20), at("deadmau5", 10, 516, 200, 16)},
         {}},
        {"title at Top 495 still counts", {at("Strobe", 10, 495, 400, 20), at("deadmau5", 10, 515, 200, 16)},
         {{"Strobe", "deadmau5", "", "", 0, 495}}},
        {"no artist below the title", {title}, {}},
        {"the nearest artist below wins over a later, lower one",
         {title, at("lower", 14, 125, 200, 16), at("nearer", 10, 120, 200, 16)},
         {{"Strobe", "nearer", "", "", 0, 100}}},
        {"of two equally near artists the first in walk order",
         {title, at("first", 12, 120, 200, 16), at("second", 8, 120, 200, 16)},
         {{"Strobe", "first", "", "", 0, 100}}},
        {"a text 33 below, 7 to the right or 21 high is no artist",
         {title, at("too low", 10, 133, 200, 16), at("too far right", 17, 120, 200, 16),
          at("too tall", 10, 120, 200, 21)},
         {}},
        {"a text at the title's own top is no artist", {title, at("beside", 10, 100, 200, 16)}, {}},
        {"row starts right of 65 % of the artist's width",
         {title, artist, at("128.00", 141, 125, 50, 16), at("8A", 140, 125, 20, 16), at("2:05", 300, 129, 40, 16)},
         {{"Strobe", "deadmau5", "128.00", "", 0, 100}}},
        {"row reaches 8 above the artist", {title, artist, at("3:00", 300, 112, 40, 16)},
         {{"Strobe", "deadmau5", "", "", 180, 100}}},
        {"29.9 is no tempo and becomes the key", {title, artist, at("29.9", 300, 120, 40, 16)},
         {{"Strobe", "deadmau5", "", "29.9", 0, 100}}},
        {"a remaining time is no clock and replaces an earlier key",
         {title, artist, at("8A", 300, 120, 40, 16), at("-3:25", 360, 120, 40, 16)},
         {{"Strobe", "deadmau5", "", "-3:25", 0, 100}}},
        {"an earlier remaining time is replaced by a later key",
         {title, artist, at("-3:25", 300, 120, 40, 16), at("8A", 360, 120, 40, 16)},
         {{"Strobe", "deadmau5", "", "8A", 0, 100}}},
        {"1:75 has the clock's shape but no seconds", {title, artist, at("1:75", 300, 120, 40, 16)},
         {{"Strobe", "deadmau5", "", "", 0, 100}}},
        {"tempo bounds 30 and 300 are in, 300.5 is a key",
         {title, artist, at("30", 300, 120, 40, 16), at("300.5", 360, 120, 40, 16)},
         {{"Strobe", "deadmau5", "30", "300.5", 0, 100}}},
        {"a later clock replaces an earlier one",
         {title, artist, at("1:05", 300, 120, 40, 16), at("0:10", 360, 120, 40, 16)},
         {{"Strobe", "deadmau5", "", "", 10, 100}}},
        {"decks in the walk order of their titles",
         {at("Second", 10, 300, 400, 20), at("B", 10, 322, 200, 16), title, artist},
         {{"Second", "B", "", "", 0, 300}, {"Strobe", "deadmau5", "", "", 0, 100}}},
    };
    for (const Case& c : cases) {
        // Names the failing case in the message, because one test runs all the cases.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseRekordboxDecks(c.texts, kWindow), c.want);
    }
}

// The window has Left 200, Top 100, width 800 and height 400. "In" at Top 320 sits on the deck
// area's end and counts, "Out" at 321 does not, and "Narrow" is 199 wide, under 800 / 4 = 200.
TEST(RekordboxGeometry, TitleThresholdsFollowTheWindow) {
    // The window's own position and size set the title thresholds.
    const uiaRect window{200, 100, 800, 400};  // deck area ends at 100 + 220 = 320
    const std::vector<uiaText> texts = {at("In", 210, 320, 200, 20), at("A", 210, 340, 100, 16),
                                        at("Out", 610, 321, 200, 20), at("B", 610, 341, 100, 16),
                                        at("Narrow", 210, 150, 199, 20), at("C", 210, 170, 100, 16)};
    auto decks = parseRekordboxDecks(texts, window);
    ASSERT_EQ(decks.size(), 1u);
    EXPECT_EQ(decks[0].Title, "In");
}

// The two functions disagree on purpose. parseClock still yields seconds for "1234:00" and "2:5",
// which aren't clock-shaped. isRekordboxClock accepts "1:75" by its shape while parseClock gives 0
// for it.
TEST(RekordboxGeometry, Clocks) {
    const struct {
        std::string_view text;
        bool isClock;
        std::int64_t seconds;
    } cases[] = {
        {"2:05", true, 125},   {"0:00", true, 0},     {"123:59", true, 7439}, {"1:75", true, 0},
        {"-3:25", false, 0},   {"1234:00", false, 74040}, {"2:5", false, 125},    {" 2:05", false, 0},
        {"2:05 ", false, 0},   {"2:05\n", false, 0},  {"1:2:3", false, 0},   {":05", false, 0},
        {"5", false, 0},       {"a:05", false, 0},    {"", false, 0},        {"\xd9\xa2:05", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(isRekordboxClock(c.text), c.isClock);
        EXPECT_EQ(parseClock(c.text), c.seconds);
    }
}

// --- Choice ---

rekordboxDeck deck(std::string title, std::int64_t elapsed, double top) {
    // Every deck gets the same artist, so in the choice tests only the title tells fingerprints
    // apart; tempo and key stay empty.
    return {std::move(title), "Artist", "", "", elapsed, top};
}

// The rules these cases pin down: with no previous clocks, any nonzero clock counts. Otherwise a
// deck counts only if its fingerprint was seen before and its clock changed, even backwards. Among
// counting decks the least elapsed wins, then the smaller top, then walk order.
TEST(RekordboxChoice, WhichDeckPlays) {
    struct Case {
        std::string_view name;
        std::vector<rekordboxDeck> decks;
        rekordboxClocks previous;
        std::string want;  // title of the chosen deck; "" for none
    };
    // Elapsed and top are left at 0 here, which is fine because the fingerprint uses only title
    // and artist.
    const std::string a = rekordboxFingerprint(deck("A", 0, 0));
    const std::string b = rekordboxFingerprint(deck("B", 0, 0));
    // Worked example for "both moved": A goes from 65 to 66 and B from 0 to 3, so both moved and B
    // wins with 3 < 66.
    const Case cases[] = {
        {"first reading: a running clock counts unseen", {deck("A", 65, 100), deck("B", 0, 500)}, {}, "A"},
        {"first reading: no clock runs", {deck("A", 0, 100), deck("B", 0, 500)}, {}, ""},
        {"both moved: the least elapsed", {deck("A", 66, 100), deck("B", 3, 500)}, {{a, 65}, {b, 0}}, "B"},
        {"equal times: the higher on screen", {deck("A", 10, 500), deck("B", 10, 100)}, {{a, 9}, {b, 9}}, "B"},
        {"equal times and tops: walk order", {deck("A", 10, 100), deck("B", 10, 100)}, {{a, 9}, {b, 9}}, "A"},
        {"a clock that went back moved too", {deck("A", 5, 100)}, {{a, 200}}, "A"},
        {"nothing moved", {deck("A", 66, 100), deck("B", 3, 500)}, {{a, 66}, {b, 3}}, ""},
        {"a newly loaded deck cannot count as moved", {deck("A", 66, 100), deck("C", 1, 500)}, {{a, 66}}, ""},
        {"with a previous reading a running clock alone is not enough", {deck("C", 30, 100)}, {{a, 1}}, ""},
        {"no decks", {}, {{a, 1}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty choice.deck means no deck plays, which the comparison maps to "".
        auto choice = selectRekordboxDeck(c.decks, c.previous);
        EXPECT_EQ(choice.deck ? choice.deck->Title : "", c.want);
    }
}

TEST(RekordboxChoice, NewClocksAndFingerprints) {
    // The fingerprint ignores case, outer white space and everything but
    // title and artist.
    const rekordboxDeck loud{"  Strobe", "DEADMAU5 ", "128.00", "8A", 10, 100};
    const rekordboxDeck quiet{"strobe", "deadmau5", "", "", 99, 300};
    EXPECT_EQ(rekordboxFingerprint(loud), rekordboxFingerprint(quiet));
    // The title and artist are joined by one NUL byte: 6 + 1 + 8 = 15 bytes.
    EXPECT_EQ(rekordboxFingerprint(quiet), std::string("strobe\0deadmau5", 15));
    // An empty artist still leaves the separator at the end of the fingerprint.
    EXPECT_EQ(rekordboxFingerprint({"\xc3\x89T\xc3\x89", "", "", "", 0, 0}), std::string("\xc3\xa9t\xc3\xa9\0", 6));
    // The separator keeps "ab" + "c" apart from "a" + "bc".
    EXPECT_NE(rekordboxFingerprint({"ab", "c", "", "", 0, 0}), rekordboxFingerprint({"a", "bc", "", "", 0, 0}));

    // A deck without title and artist is left out; a later deck with the same
    // fingerprint overwrites an earlier one.
    auto choice = selectRekordboxDeck({{"", "", "", "", 40, 100}, loud, quiet}, {});
    // Only one entry remains. The deck without title and artist is dropped, and loud and quiet
    // share a fingerprint, so the later quiet's 99 overwrites loud's 10.
    EXPECT_EQ(choice.clocks, (rekordboxClocks{{rekordboxFingerprint(quiet), 99}}));

    const std::vector<rekordboxDeck> decks = {quiet, loud};
    // Both decks match loud's fingerprint; the expectation is the first in vector order.
    EXPECT_EQ(rekordboxDeckByFingerprint(decks, rekordboxFingerprint(loud)), quiet);
    // Neither an empty fingerprint nor an unknown one matches any deck.
    EXPECT_EQ(rekordboxDeckByFingerprint(decks, ""), std::nullopt);
    EXPECT_EQ(rekordboxDeckByFingerprint(decks, std::string("other\0x", 7)), std::nullopt);
}

// --- The whole reader on Native, with fake process, window and tree ---

// A deck as rekordbox lays it out: title, the artist below it, and tempo, key
// and clock on the artist's row.
std::vector<Node> deckTexts(const std::string& title, const std::string& clock, std::int32_t top) {
    // The title is 500 wide, clearing the 400 threshold of the 1600-wide window. The artist is 22
    // below the title. Tempo, key and clock start at 300 or further right, beyond 10 + 65 % of 300
    // = 205.
    return {Text(title, 10, top, 500, 20), Text(title + " Artist", 10, top + 22, 300, 16),
            Text("128.00", 300, top + 22, 60, 16), Text("8A", 380, top + 22, 30, 16),
            Text(clock, 420, top + 22, 40, 16)};
}

// What the fake window shows at the next reading.
struct Screen {
    // Tops run 100, 300, 500 and so on. The tests use at most two decks, since a third at 500
    // would fall below the deck area's end at 495.
    std::vector<std::pair<std::string, std::string>> decks;  // title, clock; top to bottom
    // When set, the opener returns this error instead of a tree.
    std::optional<platform::AccessibilityError> failure;

    // Each reading gets a newly built Tree, so element counts and contents never carry over from
    // one reading to the next.
    rekordboxfakes::Tree tree() const {
        std::vector<Node> panel;
        std::int32_t top = 100;
        for (const auto& [title, clock] : decks) {
            for (Node& n : deckTexts(title, clock, top)) panel.push_back(std::move(n));
            top += 200;
        }
        // Deck texts sit a few levels down, as in a real window.
        Node decks{"decks", {}, std::move(panel), {}};
        // The root's only child and the "decks" node carry no rectangle, and the unnamed child has
        // an empty name, so the walk passes through them without keeping them as texts.
        return rekordboxfakes::Tree(rekordboxfakes::Window({Node{"", {}, {std::move(decks)}, {}}}));
    }
};

// Each test drives one Native through several readings; its deck state lives across them, and
// every reading builds a fresh Look over the same FakeSystem.
class RekordboxReader : public testing::Test {
protected:
    core::Result<Track> read(const core::Context& ctx = core::Context()) {
        Look look(*system);
        return native.currentRekordbox(ctx, look);
    }
    // A failure marked errNoActiveSession reads as "", which makes "no playing deck" and "no
    // session" look alike in the step tables. Any other failure fails the test.
    std::string readTitle() {
        auto got = read();
        if (got) return got->Title;
        EXPECT_TRUE(got.error().Is(errNoActiveSession)) << got.error().Text();
        return "";
    }

    // Process 7 is "rekordbox.exe" with the visible window 0x1234 that the opener expects.
    std::shared_ptr<testsupport::FakeSystem> system = rekordboxfakes::RunningRekordbox();
    // Native gets no source table here; the tests call currentRekordbox directly.
    Native native{system, {}};
    Screen screen;
    // Counts how often the reader reached the opener, including readings that then fail.
    int opened = 0;
    ScopedAccessibleWindowOpener opener{[this](std::uintptr_t window)
                                            -> std::expected<std::unique_ptr<platform::AccessibleElement>,
                                                             platform::AccessibilityError> {
        EXPECT_EQ(window, 0x1234u);
        ++opened;
        if (screen.failure) return std::unexpected(*screen.failure);
        return screen.tree().Open();
    }};
};

// "Ghosts" stands at 0:00, and on a first reading only a running clock counts, so "Strobe" is
// chosen. Its "128.00" becomes BPM 128.
TEST_F(RekordboxReader, ReturnsThePlayingDeckAsATrack) {
    screen.decks = {{"Strobe", "2:05"}, {"Ghosts", "0:00"}};
    auto got = read();
    ASSERT_TRUE(got) << got.error().Text();
    Track want;
    want.Title = "Strobe";
    want.Artist = "Strobe Artist";
    want.BPM = 128;
    want.Key = "8A";
    want.Source = "rekordbox";
    want.Detection = "rekordbox deck metadata";
    EXPECT_EQ(*got, want);
}

// Grace: once nothing moved, the deck chosen last is returned for one more reading, then "". C is
// new at 0:01, so it has no previous clock and can't have moved. The empty reading clears the
// clocks, so the last step is a first reading again and A's running 1:07 counts.
TEST_F(RekordboxReader, ClocksBetweenReadingsDecide) {
    const struct Step {
        std::string_view name;
        std::vector<std::pair<std::string, std::string>> decks;
        std::string want;
    } steps[] = {
        {"first reading: A runs, B stands at 0:00", {{"A", "1:05"}, {"B", "0:00"}}, "A"},
        {"both moved: B started last", {{"A", "1:06"}, {"B", "0:03"}}, "B"},
        {"B paused: A moved", {{"A", "1:07"}, {"B", "0:03"}}, "A"},
        {"everything paused: A once more", {{"A", "1:07"}, {"B", "0:03"}}, "A"},
        {"still paused: nothing", {{"A", "1:07"}, {"B", "0:03"}}, ""},
        {"and nothing again", {{"A", "1:07"}, {"B", "0:03"}}, ""},
        {"a newly loaded C is not seen moving yet", {{"A", "1:07"}, {"C", "0:01"}}, ""},
        {"C moves", {{"A", "1:07"}, {"C", "0:02"}}, "C"},
        {"C paused: once more", {{"A", "1:07"}, {"C", "0:02"}}, "C"},
        {"C unloaded after its grace reading: nothing", {{"A", "1:07"}}, ""},
        {"no decks on screen", {}, ""},
        {"after an empty reading any running clock counts", {{"A", "1:07"}}, "A"},
    };
    // All steps share one fixture, so each step's state is the previous step's result.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        screen.decks = s.decks;
        EXPECT_EQ(readTitle(), s.want);
    }
}

// The grace reading looks up A's fingerprint among the decks now shown. D has replaced A, so the
// lookup finds nothing and the grace reading returns "".
TEST_F(RekordboxReader, GraceKeepsOnlyTheDeckStillOnScreen) {
    screen.decks = {{"A", "1:05"}};
    EXPECT_EQ(readTitle(), "A");
    // A was replaced by D, whose clock can't have been seen moving: the grace
    // reading finds no deck with A's fingerprint.
    screen.decks = {{"D", "0:01"}};
    EXPECT_EQ(readTitle(), "");
    screen.decks = {{"D", "0:02"}};
    EXPECT_EQ(readTitle(), "D");
}

TEST_F(RekordboxReader, ClosingRekordboxResetsTheState) {
    screen.decks = {{"A", "1:05"}};
    EXPECT_EQ(readTitle(), "A");
    EXPECT_EQ(readTitle(), "A");  // grace
    // The grace reading was used up on the line before, and A's clock stood still.
    EXPECT_EQ(readTitle(), "");

    // With no rekordbox process the reading fails before any window is opened, and the deck state
    // is reset.
    system->SetProcesses({});
    auto gone = read();
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().Is(errNoActiveSession));
    EXPECT_EQ(gone.error().Text(), "rekordbox is not running");

    // Restarted: like a first reading, a running clock counts without moving.
    system->SetProcesses({{7, "rekordbox.exe"}});
    EXPECT_EQ(readTitle(), "A");
}

// A window that exists but isn't visible resets the state just as a missing process does, so A's
// unmoved 1:05 counts again afterwards.
TEST_F(RekordboxReader, AnInvisibleWindowResetsTheStateToo) {
    screen.decks = {{"A", "1:05"}};
    EXPECT_EQ(readTitle(), "A");
    EXPECT_EQ(readTitle(), "A");
    EXPECT_EQ(readTitle(), "");
    system->SetWindows({{0x1234, 7, false, "rekordbox"}});
    auto hidden = read();
    ASSERT_FALSE(hidden);
    EXPECT_EQ(hidden.error().Text(), "no visible rekordbox window");
    system->SetWindows({{0x1234, 7, true, "rekordbox"}});
    EXPECT_EQ(readTitle(), "A");
}

// Open and initialize failures wrap their cause with a step prefix and stay distinct from
// errNoActiveSession. A missing element is reported as no active session, and a canceled context
// as errCanceled.
TEST_F(RekordboxReader, FailedReadingsLeaveTheStateAsItWas) {
    screen.decks = {{"A", "1:05"}};
    EXPECT_EQ(readTitle(), "A");
    EXPECT_EQ(readTitle(), "A");  // grace used up

    // Had any of these reset the state, the next reading would count A's
    // running clock again as at a first reading.
    const core::Error notRegistered = core::Error::New("class not registered");
    screen.failure = platform::AccessibilityError{platform::AccessibilityError::Step::open, notRegistered};
    auto open = read();
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error().Text(), "open rekordbox accessibility: class not registered");
    EXPECT_TRUE(open.error().Is(notRegistered));
    EXPECT_FALSE(open.error().Is(errNoActiveSession));

    screen.failure = platform::AccessibilityError{platform::AccessibilityError::Step::initialize,
                                                  core::Error::New("cannot change thread mode")};
    auto init = read();
    ASSERT_FALSE(init);
    EXPECT_EQ(init.error().Text(), "initialize rekordbox accessibility: cannot change thread mode");

    screen.failure = platform::AccessibilityError{platform::AccessibilityError::Step::noElement,
                                                  core::Error::New("element not available")};
    auto noElement = read();
    ASSERT_FALSE(noElement);
    EXPECT_TRUE(noElement.error().Is(errNoActiveSession));

    screen.failure.reset();
    auto [ctx, cancel] = core::Context::WithCancel(core::Context());
    cancel();
    auto canceled = read(ctx);
    ASSERT_FALSE(canceled);
    EXPECT_TRUE(canceled.error().Is(core::errCanceled)) << canceled.error().Text();

    // The state is intact: A's grace is spent and nothing moved.
    EXPECT_EQ(readTitle(), "");
    // 7 = the two first readings, the four failed ones (the canceled reading still reaches the
    // opener) and this last one.
    EXPECT_EQ(opened, 7);
}

// Names are compared without regard to case: "REKORDBOX.exe" and "rekordbox" match.
// "rekordbox.EXE" does not, and ".exe" leaves an empty name. Of the windows of processes 3 and 4,
// the hidden one is skipped and 0x1234 is taken before the later 0x3333.
TEST_F(RekordboxReader, FindsTheWindowByProcessNameAndVisibility) {
    // Only a lower-case ".exe" is cut before the name is compared.
    system->SetProcesses({{1, "rekordbox.EXE"}, {2, "rekordbox_agent.exe"}, {3, "REKORDBOX.exe"},
                          {4, "rekordbox"},     {5, "djay.exe"},            {6, ".exe"}});
    system->SetWindows({{0x1111, 3, false, "hidden"},
                        {0x2222, 1, true, "wrong process"},
                        {0x1234, 4, true, "rekordbox"},
                        {0x3333, 3, true, "a later window"}});
    screen.decks = {{"A", "1:05"}};
    EXPECT_EQ(readTitle(), "A");  // the opener checks the handle
    // All windows are requested in one query with the set of matching process ids.
    ASSERT_EQ(system->WindowQueries().size(), 1u);
    EXPECT_EQ(system->WindowQueries()[0], (std::unordered_set<std::uint32_t>{3, 4}));

    // Without a rekordbox process the windows aren't even listed.
    system->SetProcesses({{1, "rekordbox.EXE"}, {5, "djay.exe"}});
    // WindowCalls and opened stay at 1, so this reading stopped before listing windows.
    EXPECT_EQ(readTitle(), "");
    EXPECT_EQ(system->WindowCalls(), 1);
    EXPECT_EQ(opened, 1);
}

// --- The walk over the window's tree ---

core::Result<rekordboxTexts> readTree(const rekordboxfakes::Tree& tree, const core::Context& ctx = core::Context()) {
    ScopedAccessibleWindowOpener opener([&tree](std::uintptr_t)
                                            -> std::expected<std::unique_ptr<platform::AccessibleElement>,
                                                             platform::AccessibilityError> { return tree.Open(); });
    // The opener ignores the handle, so any value reaches the same tree.
    return readRekordboxTexts(ctx, 1);
}

std::vector<std::string> names(const std::vector<uiaText>& texts) {
    std::vector<std::string> out;
    for (const uiaText& t : texts) out.push_back(t.Name);
    return out;
}

// Elements are skipped when their name is blank or unreadable, their rectangle is missing, or
// their width or height is zero or negative. Their children are still walked, names are trimmed,
// and negative coordinates are kept. The window root itself is not among the texts.
TEST(RekordboxWalk, NamedElementsInPreOrder) {
    Node unreadableName = Text("", 0, 0, 10, 10);
    unreadableName.name.reset();
    Node unreadableRect = Text("no rect", 0, 0, 10, 10);
    unreadableRect.rect.reset();
    Node group{"", {}, {Text("a1", 1, 2, 3, 4), Text("a2", 1, 2, 3, 4)}, {}};
    Node named = Text(" b ", 5, 6, 7, 8);
    named.children = {Text("b1", 1, 2, 3, 4)};
    const rekordboxfakes::Tree tree(rekordboxfakes::Window(
        {group, named, Text("   ", 0, 0, 10, 10), unreadableName, unreadableRect, Text("flat", 0, 0, 10, 0),
         Text("thin", 0, 0, 0, 10), Text("inverted", 10, 10, -5, 5), Text("c", -20, -30, 1, 1)},
        1920, 1080));

    auto read = readTree(tree);
    ASSERT_TRUE(read) << read.error().Text();
    EXPECT_EQ(names(read->texts), (std::vector<std::string>{"a1", "a2", "b", "b1", "c"}));
    // Text stored right 12 and bottom 14; the walk turns them back into width 7 and height 8.
    EXPECT_EQ(read->texts[2].Rect, (uiaRect{5, 6, 7, 8}));
    EXPECT_EQ(read->texts[4].Rect, (uiaRect{-20, -30, 1, 1}));
    // The window rectangle comes from the root element.
    EXPECT_EQ(read->window, (uiaRect{0, 0, 1920, 1080}));
    // Every element opened during the walk has been released again.
    EXPECT_EQ(tree.Live(), 0);
}

// The chain holds levels 1 to 40 under the window, but the walk stops at level 33.
TEST(RekordboxWalk, GoesThirtyThreeLevelsDown) {
    Node deepest = Text("level 40", 0, 0, 1, 1);
    for (int level = 39; level >= 1; --level) {
        Node parent = Text("level " + std::to_string(level), 0, 0, 1, 1);
        parent.children = {std::move(deepest)};
        deepest = std::move(parent);
    }
    const rekordboxfakes::Tree tree(rekordboxfakes::Window({std::move(deepest)}));
    auto read = readTree(tree);
    ASSERT_TRUE(read) << read.error().Text();
    ASSERT_EQ(read->texts.size(), 33u);
    EXPECT_EQ(read->texts.back().Name, "level 33");
    EXPECT_EQ(tree.Live(), 0);
}

TEST(RekordboxWalk, WindowWithoutRectangleReadsAsZero) {
    Node window = rekordboxfakes::Window({Text("x", 0, 0, 1, 1)});
    window.rect.reset();
    auto read = readTree(rekordboxfakes::Tree(std::move(window)));
    ASSERT_TRUE(read) << read.error().Text();
    // A root without a rectangle still yields a successful reading, with an all-zero window.
    EXPECT_EQ(read->window, uiaRect{});
}

TEST(RekordboxWalk, ALimitPassedBeforeTheWalkFailsTheReading) {
    const rekordboxfakes::Tree tree(rekordboxfakes::Window({Text("x", 0, 0, 1, 1)}));
    // A zero timeout is already past when the walk starts, so the whole reading fails rather than
    // returning nothing.
    auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), std::chrono::nanoseconds(0));
    auto read = readTree(tree, ctx);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().Is(core::errDeadlineExceeded)) << read.error().Text();
    EXPECT_EQ(tree.Live(), 0);
}

TEST(RekordboxWalk, ALimitPassedDuringTheWalkKeepsWhatWasRead) {
    core::Context::Derived run = core::Context::WithCancel(core::Context());
    // The limit passes while the first text one level down is read: no level
    // is entered afterwards, but the levels under way still read their
    // remaining siblings.
    Node first = Text("first", 0, 0, 1, 1);
    first.children = {Text("first's child", 0, 0, 1, 1)};
    // Cancels the context as soon as the walk reads this name.
    first.onNameRead = [&run] { run.cancel(); };
    Node second = Text("second", 0, 0, 1, 1);
    second.children = {Text("second's child", 0, 0, 1, 1)};
    Node outer = Text("outer", 0, 0, 1, 1);
    outer.children = {first, second};
    const rekordboxfakes::Tree tree(rekordboxfakes::Window({outer, Text("after", 0, 0, 1, 1)}));

    auto read = readTree(tree, run.ctx);
    ASSERT_TRUE(read) << read.error().Text();
    // Neither child is entered after the cancel. "second" is still read as a sibling on a level
    // under way, and "after" on the top level, so the reading succeeds with what it has.
    EXPECT_EQ(names(read->texts), (std::vector<std::string>{"outer", "first", "second", "after"}));
    EXPECT_EQ(tree.Live(), 0);
}

}  // namespace
