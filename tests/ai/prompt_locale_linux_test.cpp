// The desktop shell lets GTK set the process locale from the environment; the
// numbers the program sends must not follow it.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ai/model_fixtures.h"
#include "ai/tinker.h"
#include "support/temp_dir.h"

namespace {

// Switches the process's number formatting to German (decimal comma) for the
// life of the object: a locale with only that category, compiled into a
// temporary folder from Debian's locale sources (package locales). localedef
// warns about the categories left out, so only the switch itself is checked.
class CommaLocale {
public:
    CommaLocale() {
        const std::string source = dir_.Join("comma.def");
        testsupport::WriteFile(source, "comment_char %\nescape_char /\nLC_NUMERIC\ncopy \"de_DE\"\nEND LC_NUMERIC\n");
        const std::string command =
            "localedef -c -f UTF-8 -i '" + source + "' '" + dir_.Join("comma.UTF-8") + "' >/dev/null 2>&1";
        (void)std::system(command.c_str());
        env_.Set("LOCPATH", dir_.Path());
        if (std::setlocale(LC_NUMERIC, "comma.UTF-8") == nullptr) {
            error_ = "no comma locale (localedef needs Debian's locales package)";
        }
    }
    ~CommaLocale() { std::setlocale(LC_NUMERIC, "C"); }
    const std::string& Error() const { return error_; }

private:
    testsupport::TempDir dir_;
    testsupport::ScopedEnv env_;
    std::string error_;
};

TEST(Prompt, NumbersIgnoreTheProcessLocale) {
    CommaLocale locale;
    ASSERT_EQ(locale.Error(), "");
    char printed[32];
    std::snprintf(printed, sizeof printed, "%.2f", 127.5);
    ASSERT_EQ(std::string(printed), "127,50");  // the locale is in force

    models::TrackMetadata track = testsupport::PlayingTrack();
    track.BPM = 127.5;
    const std::string prompt = ai::fillPrompt(track, "Serato DJ", 6.4, 5);
    EXPECT_NE(prompt.find("- BPM: 127.50\n"), std::string::npos) << prompt;
    EXPECT_NE(prompt.find("within +/- 6 BPM"), std::string::npos) << prompt;
}

}  // namespace
