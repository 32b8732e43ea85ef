/*
 * Checks where currentMixxx looks for the library. LocalAppData's Mixxx/mixxxdb.sqlite comes first
 * when that variable is set, and HOME's .mixxx/mixxxdb.sqlite otherwise. With neither set, a track
 * still comes from the window title alone.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "nowplaying/fake_system.h"
#include "nowplaying/mixxx.h"
#include "nowplaying/mixxx_fixture.h"
#include "nowplaying/sources.h"
#include "support/temp_dir.h"

namespace {

using testsupport::SQLiteFile;
using testsupport::TempDir;

// Mixxx on Linux keeps its library in ~/.mixxx; LocalAppData, when someone
// sets it, still comes first.
TEST(MixxxLinuxTest, LibraryInHomeWhenLocalAppDataIsNotSet) {
    TempDir home;
    TempDir appData;
    for (const auto& dir : {home.Join(".mixxx"), appData.Join("Mixxx")}) {
        std::filesystem::create_directories(dir);
    }
    // Each library holds the same track with a different album, so the album shows which file was
    // read.
    auto make = [](const std::string& path, const std::string& album) {
        SQLiteFile db(path);
        ASSERT_TRUE(db.Exec(std::string(testsupport::kMixxxLibrarySchema) +
                            "INSERT INTO library (artist, title, album, genre, bpm, key, mixxx_deleted) VALUES "
                            "('Daft Punk', 'One More Time', '" + album + "', 'House', 122.9, '4A', 0);"));
    };
    make(home.Join(".mixxx/mixxxdb.sqlite"), "From Home");
    make(appData.Join("Mixxx/mixxxdb.sqlite"), "From LocalAppData");

    testsupport::FakeSystem sys;
    sys.AddProcess(31, "mixxx");
    sys.AddWindow(31, "Daft Punk - One More Time | Mixxx");
    // Only HOME is set, so the home library must be chosen even though the LocalAppData file
    // exists.
    sys.SetEnv("HOME", home.Path());
    {
        nowplaying::Look look(sys);
        EXPECT_EQ(nowplaying::mixxxLibraryPath(look), home.Join(".mixxx/mixxxdb.sqlite"));
        auto track = nowplaying::currentMixxx(core::Context(), look);
        ASSERT_TRUE(track.has_value()) << track.error().Text();
        EXPECT_EQ(track->Album, "From Home");
        EXPECT_EQ(track->BPM, 122.9);
        EXPECT_EQ(track->Key, "4A");
    }
    sys.SetEnv("LocalAppData", appData.Path());
    {
        nowplaying::Look look(sys);
        auto track = nowplaying::currentMixxx(core::Context(), look);
        ASSERT_TRUE(track.has_value()) << track.error().Text();
        EXPECT_EQ(track->Album, "From LocalAppData");
    }
    // With neither variable there is no path; the track comes from the window title with an empty
    // album.
    sys.SetEnv("LocalAppData", std::nullopt);
    sys.SetEnv("HOME", std::nullopt);
    {
        nowplaying::Look look(sys);
        EXPECT_EQ(nowplaying::mixxxLibraryPath(look), std::nullopt);
        auto track = nowplaying::currentMixxx(core::Context(), look);
        ASSERT_TRUE(track.has_value()) << track.error().Text();
        EXPECT_EQ(track->Album, "");
    }
}

}  // namespace
