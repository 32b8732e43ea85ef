/*
 * Checks how the music folder is found on Linux and that registry lookups have no effect there.
 * Each case points HOME and XDG_CONFIG_HOME at fresh temporary folders and may write a
 * user-dirs.dirs file before calling MusicFolder. The cases cover quoted, unquoted and escaped
 * values, repeated and commented lines, and values that are not absolute and do not start with
 * $HOME; each of the latter falls back to "$HOME/Music".
 */
#include "platform/known_folders.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

TEST(KnownFoldersLinuxTest, MusicFolderFromUserDirs) {
    struct Case {
        const char* name;
        std::optional<std::string> userDirs;  // content of user-dirs.dirs; nullopt: no file
        std::string want;                      // "~" stands for $HOME
    };
    const std::vector<Case> cases = {
        {"no user-dirs.dirs", std::nullopt, "~/Music"},
        {"home-relative value", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n", "~/Musik"},
        {"absolute value", "XDG_MUSIC_DIR=\"/srv/music\"\n", "/srv/music"},
        {"shell escapes undone", "XDG_MUSIC_DIR=\"$HOME/My \\\"Tunes\\\" \\$1\"\n", "~/My \"Tunes\" $1"},
        {"unquoted value", "XDG_MUSIC_DIR=$HOME/Audio\n", "~/Audio"},
        {"the later assignment wins", "XDG_MUSIC_DIR=\"$HOME/Old\"\nXDG_MUSIC_DIR=\"$HOME/New\"\n", "~/New"},
        {"comment is not an assignment", "# XDG_MUSIC_DIR=\"$HOME/Commented\"\n", "~/Music"},
        {"no music entry", "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n", "~/Music"},
        {"relative value is not supported", "XDG_MUSIC_DIR=\"Music2\"\n", "~/Music"},
        {"another variable than HOME is not supported", "XDG_MUSIC_DIR=\"$HOMEDIR/x\"\n", "~/Music"},
        {"HOME only in the middle is not supported", "XDG_MUSIC_DIR=\"/a/$HOME/b\"\n", "~/Music"},
        {"carriage returns and spaces around", "  XDG_MUSIC_DIR=\"$HOME/Spaced\"  \r\n", "~/Spaced"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets new folders and its own HOME and XDG_CONFIG_HOME, so a file written for
        // one case cannot be seen by the next.
        TempDir home;
        TempDir config;
        ScopedEnv env("HOME", home.Path());
        env.Set("XDG_CONFIG_HOME", config.Path());
        if (c.userDirs) testsupport::WriteFile(config.Join("user-dirs.dirs"), *c.userDirs);
        // A leading "~" becomes the temporary home, so "~/Musik" is compared as the home path
        // followed by "/Musik"; other expectations are used as written.
        std::string want = c.want.starts_with("~") ? home.Path() + c.want.substr(1) : c.want;
        EXPECT_EQ(platform::MusicFolder(), want);
    }
}

TEST(KnownFoldersLinuxTest, UserDirsUnderDotConfigWithoutXdgConfigHome) {
    // Both an unset and a relative XDG_CONFIG_HOME are expected to fall back to "$HOME/.config".
    for (std::optional<std::string> xdg : {std::optional<std::string>(), std::optional<std::string>("relative/dir")}) {
        SCOPED_TRACE(xdg.value_or("unset"));
        TempDir home;
        ScopedEnv env("HOME", home.Path());
        env.Set("XDG_CONFIG_HOME", xdg);
        // The .config folder must exist before the file can be written into it.
        ASSERT_TRUE(platform::CreateDirectories(home.Join(".config")));
        testsupport::WriteFile(home.Join(".config/user-dirs.dirs"), "XDG_MUSIC_DIR=\"$HOME/FromDotConfig\"\n");
        EXPECT_EQ(platform::MusicFolder(), home.Path() + "/FromDotConfig");
    }
}

// Without HOME, the "$HOME/Music" default cannot be formed, so the result is empty.
TEST(KnownFoldersLinuxTest, NoHomeAndNoUserDirsGivesNone) {
    TempDir config;
    ScopedEnv env("HOME", std::nullopt);
    env.Set("XDG_CONFIG_HOME", config.Path());
    EXPECT_EQ(platform::MusicFolder(), std::nullopt);

    // An absolute folder needs no home.
    testsupport::WriteFile(config.Join("user-dirs.dirs"), "XDG_MUSIC_DIR=\"/media/music\"\n");
    EXPECT_EQ(platform::MusicFolder(), "/media/music");
}

// On Linux a registry read yields nothing, whatever key and value are asked for.
TEST(KnownFoldersLinuxTest, NoRegistry) {
    EXPECT_EQ(platform::CurrentUserRegistryString("Software\\VirtualDJ", "HomeFolder"), std::nullopt);
}

}  // namespace
