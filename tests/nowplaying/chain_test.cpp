/*
 * Tests nowplaying::Native, a chain of now-playing sources. QuietSystem gives a fixed process list
 * and an empty answer to every other query, and the test sources return fixed answers while
 * recording the order in which they are asked. Current asks the sources in order and stops at the
 * first track. Explain asks every source, each under its own time limit, and reports each result
 * by source name. Further cases cover which error the chain returns when nothing is found, a
 * source that throws, process lookup by name and the standard six-source chain.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "nowplaying/native.h"
#include "nowplaying/sources.h"

namespace {

using nowplaying::Native;
using nowplaying::Track;

// The chain's own rules, with sources that answer as told.
class QuietSystem : public nowplaying::System {
public:
    // Each read is counted so that tests can assert that one look shares a single process list.
    // The entries vary in letter case and ".exe" suffix, include a near-miss name
    // ("virtualdj_pc.exe") and include a bare ".exe", all to exercise name matching.
    std::vector<platform::ProcessEntry> Processes() override {
        ++processReads;
        return {{1, "VirtualDJ.exe"}, {2, "virtualdj.EXE"}, {3, "virtualdj_pc.exe"}, {4, "VIRTUALDJ"},
                {5, ".exe"}, {6, "djayapp.exe"}};
    }
    std::vector<platform::TopWindow> TopWindows(const std::unordered_set<std::uint32_t>&) override { return {}; }
    std::vector<std::uint16_t> ListeningTCPPorts(std::uint32_t) override { return {}; }
    std::optional<std::string> Getenv(std::string_view) override { return std::nullopt; }
    std::optional<std::string> MusicFolder() override { return std::nullopt; }
    std::optional<std::string> CurrentUserRegistryString(const std::string&, const std::string&) override {
        return std::nullopt;
    }
    // A default time point, which is the clock's epoch.
    std::chrono::system_clock::time_point Now() override { return {}; }
    int processReads = 0;
};

Track track(std::string title) {
    Track t;
    t.Title = std::move(title);
    t.Artist = "Artist";
    t.Detection = "test";
    return t;
}

using Answer = core::Result<Track>;

// Each answer becomes a source named "source N", counted from 1. When asked, the source appends N
// to *asked, reads the look's process list so the shared read count is exercised, and returns its
// copied answer. *asked must outlive every call made on the returned chain.
Native chainOf(std::shared_ptr<QuietSystem> system, std::vector<Answer> answers, std::vector<int>* asked) {
    std::vector<Native::Source> sources;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        sources.push_back({"source " + std::to_string(i + 1),
                           [answer = answers[i], asked, i](Native&, const core::Context&, nowplaying::Look& look) {
                               asked->push_back(static_cast<int>(i + 1));
                               (void)look.Processes();
                               return answer;
                           }});
    }
    return Native(std::move(system), std::move(sources));
}

TEST(Chain, OrderAndErrorRules) {
    const core::Error broken = core::Error::New("initialize Windows Runtime: class not registered");
    const core::Error sqlite = core::Error::New("read Serato performance history: SQLite error 1");
    // A nothingFound error carries its own text but still counts as errNoActiveSession under Is,
    // as the Explain test below confirms.
    auto none = [](std::string why) { return Answer(std::unexpected(nowplaying::nothingFound(std::move(why)))); };
    struct Case {
        std::string_view name;
        std::vector<Answer> answers;
        std::string wantTitle;     // "" when an error is wanted
        std::string wantError;
        std::vector<int> asked;
    };
    // These rows pin the chain's rules. The first track wins, and no later source is asked. The
    // first source's own error is returned only when no later source finds a track. Errors from
    // later sources never surface; the chain then reports the generic no-session error, as it also
    // does when every source finds nothing.
    const Case cases[] = {
        {"nothing anywhere", {none("a"), none("b"), none("c"), none("d"), none("e"), none("f")}, "",
         "no active Windows media session", {1, 2, 3, 4, 5, 6}},
        {"first source wins over later ones", {track("media"), track("mixxx")}, "media", "", {1}},
        {"first source's own error, a later track", {std::unexpected(broken), none("b"), track("serato")}, "serato", "",
         {1, 2, 3}},
        {"first source's own error, no track", {std::unexpected(broken), none("b"), none("c")}, "",
         "initialize Windows Runtime: class not registered", {1, 2, 3}},
        {"later errors never surface", {none("a"), std::unexpected(sqlite), none("c")}, "",
         "no active Windows media session", {1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto system = std::make_shared<QuietSystem>();
        std::vector<int> asked;
        Native chain = chainOf(system, c.answers, &asked);
        auto got = chain.Current(core::Context());
        EXPECT_EQ(asked, c.asked);
        // Whether one source is asked or six, the process list is read exactly once per Current
        // call.
        EXPECT_EQ(system->processReads, 1);  // one process list per look, shared
        if (!c.wantTitle.empty()) {
            ASSERT_TRUE(got);
            EXPECT_EQ(got->Title, c.wantTitle);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().Text(), c.wantError);
            // Only the generic no-session outcome is required to be errNoActiveSession itself, not
            // just an error with matching text.
            if (c.wantError == "no active Windows media session") {
                EXPECT_TRUE(got.error().SameAs(nowplaying::errNoActiveSession));
            }
        }
    }
}

TEST(Chain, ExplainAsksEverySource) {
    auto system = std::make_shared<QuietSystem>();
    std::vector<int> asked;
    Native chain = chainOf(system, {track("one"), std::unexpected(nowplaying::nothingFound("not running"))}, &asked);
    // Unlike Current, Explain goes on asking after source 1 has returned a track.
    auto reports = chain.Explain(core::Context(), std::chrono::seconds(4));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].name, "source 1");
    EXPECT_TRUE(reports[0].result);
    EXPECT_EQ(reports[1].result.error().Text(), "not running");
    EXPECT_TRUE(reports[1].result.error().Is(nowplaying::errNoActiveSession));
}

// Waits for its context to end, as a source stuck on a slow peer does.
core::Result<Track> stuck(Native&, const core::Context& ctx, nowplaying::Look&) {
    while (!ctx.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Polls every 5 ms until the context ends, then returns the context's error: deadline exceeded
    // or canceled.
    return std::unexpected(*ctx.Err());
}

core::Result<Track> answersInTime(Native&, const core::Context& ctx, nowplaying::Look&) {
    // Fails only if the context has already ended on entry, so it succeeds exactly when it
    // receives a fresh limit.
    if (ctx.Done()) return std::unexpected(*ctx.Err());
    return track("in time");
}

TEST(Chain, ExplainGivesEachSourceItsOwnLimit) {
    // "quick" sits between two stuck sources, each held to 100 ms. If the limit were shared across
    // the whole run, "quick" would start with an expired context and fail.
    Native chain(std::make_shared<QuietSystem>(), {{"slow", stuck}, {"quick", answersInTime}, {"slow too", stuck}});
    auto reports = chain.Explain(core::Context(), std::chrono::milliseconds(100));
    ASSERT_EQ(reports.size(), 3u);
    ASSERT_FALSE(reports[0].result);
    EXPECT_TRUE(reports[0].result.error().Is(core::errDeadlineExceeded));
    ASSERT_TRUE(reports[1].result) << reports[1].result.error().Text();
    EXPECT_EQ(reports[1].result->Title, "in time");
    EXPECT_TRUE(reports[2].result.error().Is(core::errDeadlineExceeded));

    // The caller's own end still ends every source.
    auto [ctx, cancel] = core::Context::WithCancel(core::Context());
    // The caller's context is canceled before Explain starts, so the 30 s per-source limit cannot
    // revive it. Every report then carries errCanceled rather than a deadline error.
    cancel();
    for (const auto& report : chain.Explain(ctx, std::chrono::seconds(30))) {
        SCOPED_TRACE(report.name);
        ASSERT_FALSE(report.result);
        EXPECT_TRUE(report.result.error().Is(core::errCanceled));
    }
}

TEST(Chain, ASourceThatThrowsFailsAloneAndTheLookGoesOn) {
    auto throws = [](Native&, const core::Context&, nowplaying::Look&) -> core::Result<Track> {
        // The exception is caught by the chain and becomes this source's error, prefixed with
        // "VirtualDJ: ". Current then moves on to the next source.
        throw std::runtime_error("filesystem error: cannot convert character sequence");
    };
    Native chain(std::make_shared<QuietSystem>(),
                 {{"VirtualDJ", throws}, {"Serato DJ", [](Native&, const core::Context&, nowplaying::Look&) {
                       return core::Result<Track>(track("after"));
                   }}});
    auto got = chain.Current(core::Context());
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Title, "after");
    auto reports = chain.Explain(core::Context(), std::chrono::seconds(4));
    ASSERT_EQ(reports.size(), 2u);
    ASSERT_FALSE(reports[0].result);
    EXPECT_EQ(reports[0].result.error().Text(), "VirtualDJ: filesystem error: cannot convert character sequence");
    EXPECT_TRUE(reports[1].result);
}

TEST(Chain, ProcessIDsByName) {
    QuietSystem system;
    nowplaying::Look look(system);
    // Names match regardless of case and with an optional ".exe" suffix. The empty name matches
    // only the bare ".exe" entry, and "virtualdj_pc.exe" does not match "virtualdj".
    EXPECT_EQ(nowplaying::processIDsByName(look, "virtualdj"), (std::unordered_set<std::uint32_t>{1, 2, 4}));
    EXPECT_EQ(nowplaying::processIDsByName(look, ""), (std::unordered_set<std::uint32_t>{5}));
    EXPECT_EQ(nowplaying::processIDsByName(look, "djayapp"), (std::unordered_set<std::uint32_t>{6}));
    // Three lookups on one Look cost a single process read.
    EXPECT_EQ(system.processReads, 1);
}

TEST(Chain, StandardChainFindsNothingWithoutApplications) {
    // Without explicit sources, the chain uses the standard six in a fixed order, with the
    // media-session source first.
    Native chain(std::make_shared<QuietSystem>());
    auto reports = chain.Explain(core::Context(), std::chrono::seconds(4));
    ASSERT_EQ(reports.size(), 6u);
    const char* names[] = {nowplaying::kMediaSessionSourceName, "Mixxx", "djay Pro", "VirtualDJ", "rekordbox", "Serato DJ"};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(reports[i].name, names[i]);
    for (const auto& r : reports) EXPECT_FALSE(r.result) << r.name;

    auto got = chain.Current(core::Context());
    ASSERT_FALSE(got);
    const core::Error& media = reports[0].result.error();
    // The chain's error depends on why the media source failed, so both outcomes are accepted.
    if (media.Is(nowplaying::errNoActiveSession)) {
        EXPECT_TRUE(got.error().SameAs(nowplaying::errNoActiveSession));
    } else {
        // Where the system has no media sessions at all (Wine), the media
        // source could not look, and its error is the chain's.
        EXPECT_EQ(got.error().Text(), media.Text());
    }
}

}  // namespace
