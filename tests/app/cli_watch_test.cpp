// The commands around the watcher: `suggest` for the playing track,
// `check-update`, and the options of `watch`.

#include <gtest/gtest.h>

#include "app/cli.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace {

struct CLIRun {
    int status;
    std::string out;
    std::string err;
};

CLIRun run(std::vector<std::string> args) {
    CLIRun r{};
    app::CLIOutput io{[&](std::string_view s) { r.out.append(s); }, [&](std::string_view s) { r.err.append(s); }};
    r.status = app::RunCommandLine(args, io);
    return r;
}

class CLIWatchTest : public testing::Test {
protected:
    void SetUp() override {
        env.Set("AppData", dir.Path());
        env.Set("XDG_CONFIG_HOME", dir.Path());
        env.Set("XDG_DATA_HOME", dir.Join("data"));
        env.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        env.Set("TINKER_API_KEY", std::nullopt);
        env.Set("OPENAI_API_KEY", std::nullopt);
    }
    testsupport::TempDir dir;
    testsupport::ScopedEnv env;
};

TEST_F(CLIWatchTest, CheckUpdate) {
    testsupport::HttpServer server;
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

TEST_F(CLIWatchTest, OptionsAndFailures) {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        CLIRun r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
