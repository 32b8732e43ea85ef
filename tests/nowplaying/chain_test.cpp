#include <gtest/gtest.h>

#include "nowplaying/native.h"
#include "nowplaying/sources.h"

namespace {

using nowplaying::Native;
using nowplaying::Track;

// The chain's own rules, with sources that answer as told.
class QuietSystem : public nowplaying::System {
public:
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
    auto none = [](std::string why) { return Answer(std::unexpected(nowplaying::nothingFound(std::move(why)))); };
    struct Case {
        std::string_view name;
        std::vector<Answer> answers;
        std::string wantTitle;     // "" when an error is wanted
        std::string wantError;
        std::vector<int> asked;
    };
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
        EXPECT_EQ(system->processReads, 1);  // one process list per look, shared
        if (!c.wantTitle.empty()) {
            ASSERT_TRUE(got);
            EXPECT_EQ(got->Title, c.wantTitle);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().Text(), c.wantError);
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
    auto reports = chain.Explain(core::Context());
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].name, "source 1");
    EXPECT_TRUE(reports[0].result);
    EXPECT_EQ(reports[1].result.error().Text(), "not running");
    EXPECT_TRUE(reports[1].result.error().Is(nowplaying::errNoActiveSession));
}

TEST(Chain, ProcessIDsByName) {
    QuietSystem system;
    nowplaying::Look look(system);
    EXPECT_EQ(nowplaying::processIDsByName(look, "virtualdj"), (std::unordered_set<std::uint32_t>{1, 2, 4}));
    EXPECT_EQ(nowplaying::processIDsByName(look, ""), (std::unordered_set<std::uint32_t>{5}));
    EXPECT_EQ(nowplaying::processIDsByName(look, "djayapp"), (std::unordered_set<std::uint32_t>{6}));
    EXPECT_EQ(system.processReads, 1);
}

TEST(Chain, StandardChainFindsNothingWithoutApplications) {
    Native chain(std::make_shared<QuietSystem>());
    auto reports = chain.Explain(core::Context());
    ASSERT_EQ(reports.size(), 6u);
    const char* names[] = {nowplaying::kMediaSessionSourceName, "Mixxx", "djay Pro", "VirtualDJ", "rekordbox", "Serato DJ"};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(reports[i].name, names[i]);
    for (const auto& r : reports) EXPECT_FALSE(r.result) << r.name;

    auto got = chain.Current(core::Context());
    ASSERT_FALSE(got);
    const core::Error& media = reports[0].result.error();
    if (media.Is(nowplaying::errNoActiveSession)) {
        EXPECT_TRUE(got.error().SameAs(nowplaying::errNoActiveSession));
    } else {
        // Where the system has no media sessions at all (Wine), the media
        // source could not look, and its error is the chain's.
        EXPECT_EQ(got.error().Text(), media.Text());
    }
}

}  // namespace
