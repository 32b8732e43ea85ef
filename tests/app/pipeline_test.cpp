// One suggestion run and the button's SuggestTracks, with stand-ins for the
// detector, the analyser and the model.

#include "app/pipeline.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/watcher_fakes.h"

namespace {

using testsupport::track;

TEST(SourceLabel, ByDetectionTextExactly) {
    struct Case {
        std::string detection, model, want;
    };
    const Case cases[] = {
        {"Serato performance history", "thinkingmachines/Inkling-Small", "Serato Performance History + Tinker"},
        {"Mixxx current-track metadata", "x", "Mixxx Current Track + Tinker"},
        {"rekordbox deck metadata", "x", "rekordbox Deck Metadata + Tinker"},
        {"VirtualDJ master-deck metadata", "x", "VirtualDJ Master Deck + Tinker"},
        {"VirtualDJ play history", " GPT-5.5", "VirtualDJ Play History + OpenAI"},
        {"djay Pro play history", "gpt-5.5", "djay Pro Play History + OpenAI"},
        {"MPRIS media session", "x", "MPRIS Media Session + Tinker"},
        {"Windows media session", "x", "Windows Media Control + Tinker"},
        {"", "x", "Windows Media Control + Tinker"},
        // Compared exactly: a trailing space or other case falls back.
        {"Serato performance history ", "x", "Windows Media Control + Tinker"},
        {"serato performance history", "x", "Windows Media Control + Tinker"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::sourceLabel(c.detection, c.model), c.want) << "\"" << c.detection << "\"";
    }
}

TEST(TrackFingerprint, TrimmedAndLowerCasedByUnicode) {
    struct Case {
        nowplaying::Track a, b;
        bool same;
    };
    const Case cases[] = {
        {track(" Song ", "ARTIST"), track("song", "artist"), true},
        {track("\u00c9T\u00c9", "\u00a0B\u00d8RK\u2003"), track("\u00e9t\u00e9", "b\u00f8rk"), true},
        {track("Song", "Artist", "Serato performance history"), track("Song", "Artist", "MPRIS media session"), true},
        {track("Song", "Artist"), track("Song 2", "Artist"), false},
        // The separator keeps title and artist apart.
        {track("ab", "c"), track("a", "bc"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.Title + "/" + c.a.Artist);
        EXPECT_FALSE(app::trackFingerprint(c.a).empty());
        EXPECT_EQ(app::trackFingerprint(c.a) == app::trackFingerprint(c.b), c.same);
    }
    for (const auto& blank : {track("", "Artist"), track("Song", " \t"), track("\u3000", "Artist")}) {
        EXPECT_EQ(app::trackFingerprint(blank), "") << blank.Title << "/" << blank.Artist;
    }
}

TEST(Metadata, FromADetectedTrack) {
    nowplaying::Track t = track(" Song ", " Artist ", "", "Spotify");
    t.Album = " Album ";
    t.Genre = " House ";
    t.BPM = 122;
    t.Key = " Am ";
    EXPECT_EQ(app::metadataFromNowPlaying(t),
              (models::TrackMetadata{"Song", "Artist", "Album", 122, "8A", "House", 0,
                                     "Verified by Windows media session", 100}));
}

TEST(LoudnessNote, ThreeDecimals) {
    EXPECT_EQ(app::loudnessNote(0.25), "Essentia audio analysis; average loudness 0.250");
    EXPECT_EQ(app::loudnessNote(12.3456), "Essentia audio analysis; average loudness 12.346");
    EXPECT_EQ(app::loudnessNote(-0.0004), "Essentia audio analysis; average loudness -0.000");
}

class RunTest : public testing::Test, public testsupport::ControllerSettings {
protected:
    void SetUp() override {
        ASSERT_TRUE(store);
        config::Config c = store->Get();
        c.TinkerAPIKey = "tk-1";
        c.OpenAIAPIKey = "sk-1";
        c.RecommendationCount = 3;
        c.BPMTolerance = 6;
        ASSERT_TRUE(store->Save(c));
        app = app::App::WithParts({store, detector, analyzer, std::make_shared<testsupport::IdleWindowMode>(), model});
    }

    std::shared_ptr<testsupport::ScriptedLooks> detector = std::make_shared<testsupport::ScriptedLooks>();
    std::shared_ptr<testsupport::FakeAnalyzer> analyzer = std::make_shared<testsupport::FakeAnalyzer>();
    std::shared_ptr<testsupport::FakeModel> model = std::make_shared<testsupport::FakeModel>();
    std::shared_ptr<app::App> app;
};

TEST_F(RunTest, AudioAnalysisAndNotice) {
    struct Case {
        const char* name;
        bool available;
        std::expected<audioanalysis::Features, core::Error> features;
        std::string detection;
        double wantBPM;
        std::string wantKey, wantOther, wantNotice, wantSource;
    };
    const Case cases[] = {
        {"no analyser", false, audioanalysis::Features{}, "Mixxx current-track metadata", 128, "8A",
         "Verified by Mixxx current-track metadata", "Detected through Mixxx current-track metadata.",
         "Mixxx Current Track + Tinker"},
        {"analysis failed", true, std::unexpected(core::Error::New("no sound")), "", 128, "8A",
         "Verified by Windows media session",
         "Detected through Windows now-playing metadata; Essentia audio analysis was unavailable for this sample.",
         "Windows Media Control + Tinker"},
        // Measured values win, a tempo of 0 included.
        {"measured", true, audioanalysis::Features{0, "F#", "minor", 0.25}, "Serato performance history ", 0, "11A",
         "Essentia audio analysis; average loudness 0.250",
         "Detected through Serato performance history and analyzed with Essentia.", "Windows Media Control + Tinker"},
        // No scale: no space left behind; a bare tonic is no Camelot code.
        {"measured without a scale", true, audioanalysis::Features{126.5, "C", "", 12.3456}, "rekordbox deck metadata",
         126.5, "C", "Essentia audio analysis; average loudness 12.346",
         "Detected through rekordbox deck metadata and analyzed with Essentia.", "rekordbox Deck Metadata + Tinker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(analyzer->mu);
            analyzer->available = c.available;
            analyzer->result = c.features;
        }
        nowplaying::Track t = track("Song", "Artist", c.detection, "Mixxx");
        t.BPM = 128;
        t.Key = "Am";
        auto got = app->analyzeNowPlayingContext(core::Context(), t);
        ASSERT_TRUE(got) << got.error().Text();
        EXPECT_EQ(got->CurrentTrack.BPM, c.wantBPM);
        EXPECT_EQ(got->CurrentTrack.Key, c.wantKey);
        EXPECT_EQ(got->CurrentTrack.Other, c.wantOther);
        EXPECT_EQ(got->CurrentTrack.Song, "Song") << "the system's own record, not the model's restatement";
        EXPECT_EQ(got->Notice, c.wantNotice);
        EXPECT_EQ(got->Source, c.wantSource);
        ASSERT_TRUE(got->Recommendations);
        EXPECT_EQ(got->Recommendations->at(0).Song, "after Song");
        // The model is asked about the same record the page is shown.
        auto call = model->Calls().back();
        EXPECT_EQ(call.track, got->CurrentTrack);
        EXPECT_EQ(call.sourceApp, "Mixxx");
        EXPECT_EQ(call.apiKey, "tk-1");
        EXPECT_EQ(call.count, 3);
        EXPECT_EQ(call.bpmTolerance, 6);
    }
}

TEST_F(RunTest, Limits) {
    {
        std::lock_guard lock(analyzer->mu);
        analyzer->available = true;
        analyzer->result = audioanalysis::Features{120, "A", "minor", 1};
    }
    detector->Push({track("Song", "Artist"), nullptr});
    auto got = app->SuggestTracks();
    ASSERT_TRUE(got) << got.error().Text();
    auto inRange = [](std::optional<core::Clock::duration> d, std::chrono::seconds limit) {
        return d && *d > std::chrono::seconds(0) && *d <= limit;
    };
    EXPECT_TRUE(inRange(detector->Remaining().at(0), std::chrono::seconds(4)));
    EXPECT_TRUE(inRange(analyzer->remaining, std::chrono::seconds(25)));
    EXPECT_TRUE(inRange(model->Calls().at(0).remaining, std::chrono::seconds(50)));
}

TEST_F(RunTest, SuggestTracksFailures) {
    struct Case {
        const char* name;
        std::string model, tinkerKey, openAIKey;
        std::optional<core::Result<nowplaying::Track>> look;  // nullopt: the detector must not be asked
        std::optional<core::Error> modelFailure;
        std::string want;
    };
    const Case cases[] = {
        {"no Tinker key", "thinkingmachines/Inkling-Small", "", "sk-1", std::nullopt, std::nullopt,
         "Tinker API key is required for recommendations"},
        {"no OpenAI key", "gpt-5.5", "tk-1", "", std::nullopt, std::nullopt,
         "OpenAI API key is required for recommendations"},
        {"nothing playing", "gpt-5.5", "", "sk-1", std::unexpected(nowplaying::errNoActiveSession), std::nullopt,
         "no playing track detected: no active Windows media session"},
        {"model fails", "thinkingmachines/Inkling-Small", "tk-1", "", track("Song", "Artist"),
         core::Error::New("Tinker returned 401 Unauthorized"),
         "recommendation analysis unavailable: Tinker returned 401 Unauthorized"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config::Config cfg = store->Get();
        cfg.AIModel = c.model;
        cfg.TinkerAPIKey = c.tinkerKey;
        cfg.OpenAIAPIKey = c.openAIKey;
        ASSERT_TRUE(store->Save(cfg));
        model->Fail(c.modelFailure);
        const int asked = detector->Started();
        if (c.look) detector->Push({*c.look, nullptr});
        auto got = app->SuggestTracks();
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().Text(), c.want);
        EXPECT_EQ(detector->Started() - asked, c.look ? 1 : 0);
    }
}

TEST_F(RunTest, SuggestTracksThroughTheBridge) {
    detector->Push({track("Song", "Artist", "djay Pro play history", "djay Pro"), nullptr});
    app::App& controller = *app;
    for (auto& binding : controller.Bindings()) {
        if (binding.Name != "SuggestTracks") continue;
        auto got = binding.Call(core::json::Value::array());
        ASSERT_TRUE(got) << got.error().Text();
        EXPECT_EQ((*got)["source"], "djay Pro Play History + Tinker");
        EXPECT_EQ((*got)["notice"], "Detected through djay Pro play history.");
        EXPECT_EQ((*got)["currentTrack"]["song"], "Song");
        EXPECT_EQ((*got)["recommendations"][0]["song"], "after Song");

        model->Fail(core::Error::New("boom"));
        detector->Push({track("Song", "Artist"), nullptr});
        auto failed = binding.Call(core::json::Value::array());
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().Text(), "recommendation analysis unavailable: boom");
        return;
    }
    FAIL() << "no SuggestTracks operation";
}

}  // namespace
