/*
 * Runs app::RunCommandLine in-process with captured output: run() collects standard output and
 * standard error text into a CLIRun together with the exit status. The fixture points the settings
 * folder at a temporary directory through both AppData and XDG_CONFIG_HOME, sets the data folder
 * beneath it, and points the D-Bus session address at a socket path that doesn't exist. Tests
 * cover the version line, showing settings (migration from an older folder and key masking
 * included), suggest against a local HTTP server for each provider, check-update, and option
 * errors.
 */
#include <gtest/gtest.h>

#include "ai/model_fixtures.h"
#include "app/cli.h"
#include "config/store.h"
#include "platform/env.h"
#include "platform/files.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace {

struct CLIRun {
    int status;
    std::string out;
    std::string err;
};

// The exit status is 0 on success and 1 on any error, as the tests check.
CLIRun run(std::vector<std::string> args) {
    CLIRun r{};
    app::CLIOutput io{[&](std::string_view s) { r.out.append(s); }, [&](std::string_view s) { r.err.append(s); }};
    r.status = app::RunCommandLine(args, io);
    return r;
}

class CLITest : public testing::Test {
protected:
    void SetUp() override {
        // The settings folder comes from the environment on both OSes.
        env.Set("AppData", dir.Path());
        env.Set("XDG_CONFIG_HOME", dir.Path());
        env.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        env.Set("XDG_DATA_HOME", dir.Join("data"));
    }
    // The settings file lives in the app's folder under the temporary directory.
    std::string settingsFile() const { return platform::JoinPath(platform::JoinPath(dir.Path(), "Zevrun"), "config.json"); }

    testsupport::TempDir dir;
    testsupport::ScopedEnv env;
};

TEST_F(CLITest, Version) {
    CLIRun r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Zevrun 1.0.55 (Build 09.08.2026)\n");
}

// A version 2 file in the older folder is read, migrated to version 6 and normalised: the count of
// 4 comes out as 10 and the key is shown only as asterisks plus its last four characters.
TEST_F(CLITest, SettingsShowNormalisedMigratedRecordWithMaskedKeys) {
    ASSERT_TRUE(platform::CreateDirectories(platform::JoinPath(dir.Path(), "Morvid")));
    testsupport::WriteFile(platform::JoinPath(platform::JoinPath(dir.Path(), "Morvid"), "config.json"),
                           R"({"version": 2, "tinkerApiKey": "tk-abcdefgh12345678", "recommendationCount": 4})");
    CLIRun r = run({"settings", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\n  \"version\": 6,\n  \"tinkerApiKey\": \"****5678\",\n  \"openaiApiKey\": \"\",\n"
              "  \"aiModel\": \"thinkingmachines/Inkling-Small\",\n  \"recommendationCount\": 10,\n"
              "  \"bpmTolerance\": 10,\n  \"autoSuggestTracks\": false,\n  \"theme\": \"light\",\n"
              "  \"window\": {\n    \"X\": -1,\n    \"Y\": -1,\n    \"Width\": 419,\n    \"Height\": 538\n  }\n}\n");
    EXPECT_EQ(r.out.find("tk-abcdefgh"), std::string::npos);

    // Without --json the output starts with a line naming the settings file, which is at the new
    // folder's path.
    CLIRun withPath = run({"settings"});
    ASSERT_EQ(withPath.status, 0);
    EXPECT_EQ(withPath.out.rfind("Settings file: " + settingsFile() + "\n{", 0), 0u) << withPath.out;
}

// An unreadable settings file yields status 1, nothing on standard output and the error on
// standard error.
TEST_F(CLITest, ErrorsGoToStandardErrorWithStatusOne) {
    ASSERT_TRUE(platform::CreateDirectories(platform::JoinPath(dir.Path(), "Zevrun")));
    testsupport::WriteFile(settingsFile(), "{not json");
    CLIRun bad = run({"settings"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err.rfind("invalid Zevrun configuration: ", 0), 0u) << bad.err;

    CLIRun unknown = run({"--frobnicate"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("unknown command --frobnicate"), std::string::npos);
}

TEST_F(CLITest, SuggestAsksTheChosenModelOfEachProvider) {
    testsupport::HttpServer server;
    // These variables replace the provider URLs, sending both providers' requests to the local
    // server.
    env.Set("ZEVRUN_TINKER_URL", server.Url("/tinker/v1/messages"));
    env.Set("ZEVRUN_OPENAI_URL", server.Url("/openai/v1/responses"));
    env.Set("TINKER_API_KEY", "tk-cli-key-0000");
    env.Set("OPENAI_API_KEY", "sk-cli-key-1111");

    // The settings ask for 3 tracks with a tolerance of 4 BPM.
    ASSERT_TRUE(platform::CreateDirectories(platform::JoinPath(dir.Path(), "Zevrun")));
    // Only two settings are given; the rest take defaults, so the model is the Tinker one.
    testsupport::WriteFile(settingsFile(), R"({"recommendationCount": 3, "bpmTolerance": 4})");
    server.Enqueue({.body = R"({"content":[{"type":"tool_use","name":"submit_dj_analysis","input":)" +
                            testsupport::AnswerJSON(3) + "}]}"});
    CLIRun tinker = run({"suggest", "--song", "Strobe", "--artist", "deadmau5", "--key", "A minor", "--bpm", "128"});
    ASSERT_EQ(tinker.status, 0) << tinker.err;
    // Each line shows rank, song and artist, then BPM, key, energy as a percentage and score,
    // taken from AnswerJSON(3).
    EXPECT_EQ(tinker.out.substr(0, tinker.out.find('\n')), "1. Song 1 - Artist 1  [127 BPM, 8A, energy 71%, score 99]");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/tinker/v1/messages");
    EXPECT_EQ(requests[0].HeaderValue("x-api-key"), "tk-cli-key-0000");
    // The key "A minor" is converted to 8A before the prompt is built; the newline appears escaped
    // because the body is JSON.
    EXPECT_NE(requests[0].body.find("- Key: 8A\\n"), std::string::npos);  // converted before asking
    EXPECT_NE(requests[0].body.find("within +/- 4 BPM"), std::string::npos);

    // With gpt-5.5 chosen the request goes to the OpenAI URL, and the 429 reply's error message
    // alone is printed on standard error with status 1.
    testsupport::WriteFile(settingsFile(), R"({"recommendationCount": 3, "aiModel": "gpt-5.5"})");
    server.Enqueue({.status = 429, .reason = "Too Many Requests",
                    .body = R"({"error":{"message":"Rate limit reached for gpt-5.5"}})"});
    CLIRun openAI = run({"suggest", "--song", "Strobe", "--artist", "deadmau5", "--json"});
    EXPECT_EQ(openAI.status, 1);
    EXPECT_EQ(openAI.err, "Rate limit reached for gpt-5.5\n");
    EXPECT_EQ(server.Requests().back().target, "/openai/v1/responses");

    // A BPM that isn't a number fails with a message quoting the given value.
    CLIRun badBPM = run({"suggest", "--song", "a", "--artist", "b", "--bpm", "fast"});
    EXPECT_EQ(badBPM.status, 1);
    EXPECT_EQ(badBPM.err, "suggest: --bpm takes a number of beats per minute, not \"fast\"\n");
}

// `check-update` against a version server on 127.0.0.1.
TEST_F(CLITest, CheckUpdate) {
    testsupport::HttpServer server;
    // Spaces around the URL are trimmed before use, and the download URL in the reply below is
    // trimmed in the output too.
    env.Set("ZEVRUNDJ_VERSION_URL", " " + server.Url("/") + " ");
    server.Enqueue({.body = R"({"ok": true, "version": "1.0.56", "download_url": " https://dl.example/z "})"});
    CLIRun json = run({"check-update", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out,
              "{\n  \"current\": \"1.0.55\",\n  \"latest\": \"1.0.56\",\n  \"updateAvailable\": true,\n"
              "  \"downloadUrl\": \"https://dl.example/z\",\n  \"offline\": false\n}\n");

    server.Enqueue({.body = R"({"ok": true, "version": "1.0.55"})"});
    CLIRun text = run({"check-update"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "Running version: 1.0.55\nZevrun is up to date (latest version 1.0.55).\n");
    ASSERT_EQ(server.Requests().size(), 2u);

    // The server is destroyed at the end of the block, so its URL no longer answers; check-update
    // still exits 0 and reports that it couldn't check.
    std::string closed;
    {
        testsupport::HttpServer gone;
        closed = gone.Url("");
    }
    env.Set("ZEVRUNDJ_VERSION_URL", closed);
    CLIRun offline = run({"check-update"});
    EXPECT_EQ(offline.status, 0);
    EXPECT_EQ(offline.out, "Running version: 1.0.55\nCould not check for updates.\n");
}

TEST_F(CLITest, WatcherCommandsOptionsAndFailures) {
    // Both keys are unset, so suggest without a track stops at the missing key.
    env.Set("TINKER_API_KEY", std::nullopt);
    env.Set("OPENAI_API_KEY", std::nullopt);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"check-update", "--xml"}, "check-update: unknown option --xml\n"},
        {{"watch", "now"}, "watch: unknown option now\n"},
        // Without a track the playing one is asked for, after the key.
        {{"suggest"}, "Tinker API key is required for recommendations\n"},
        {{"suggest", "--json"}, "Tinker API key is required for recommendations\n"},
        // The form with a track keeps its own checks.
        {{"suggest", "--song", "S"}, "suggest: --song and --artist are required\n"},
    };
    // Every row fails with status 1, its exact message on standard error and nothing on standard
    // output.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        CLIRun r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
