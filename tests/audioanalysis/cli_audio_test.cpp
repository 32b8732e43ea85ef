/*
 * Runs the analyze-audio command line with bad --seconds values, an unknown option, and valid
 * options while no extractor is installed. Every case must return exit status 1, print nothing to
 * standard output and write the exact message to the error stream.
 */
#include <gtest/gtest.h>

#include "app/cli.h"
#include "support/temp_dir.h"

namespace {

// PATH names an empty folder and ESSENTIA_EXTRACTOR is unset, so the last case is valid apart from
// there being no extractor; 600 is the top of the accepted range.
TEST(AnalyzeAudioCommand, BadOptionsAndAMissingExtractorFailWithStatusOne) {
    testsupport::TempDir empty;
    testsupport::ScopedEnv env("PATH", empty.Path());
    env.Set("ESSENTIA_EXTRACTOR", std::nullopt);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"analyze-audio", "--seconds"}, "analyze-audio: --seconds needs a value\n"},
        {{"analyze-audio", "--seconds", "0"}, "analyze-audio: --seconds takes a whole number from 1 to 600, not \"0\"\n"},
        {{"analyze-audio", "--seconds", "2.5"},
         "analyze-audio: --seconds takes a whole number from 1 to 600, not \"2.5\"\n"},
        {{"analyze-audio", "--loud"}, "analyze-audio: unknown option --loud\n"},
        // Nothing is recorded when there is no extractor to run.
        {{"analyze-audio", "--seconds", "600", "--json"}, "Essentia extractor is not installed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::string out, err;
        // The first sink collects standard output and the second collects the error stream.
        app::CLIOutput io{[&](std::string_view s) { out.append(s); }, [&](std::string_view s) { err.append(s); }};
        EXPECT_EQ(app::RunCommandLine(c.args, io), 1);
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, c.err);
    }
}

}  // namespace
