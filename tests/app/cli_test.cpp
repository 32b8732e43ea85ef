#include <gtest/gtest.h>

#include "app/cli.h"
#include "config/store.h"
#include "platform/env.h"
#include "platform/files.h"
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

class CLITest : public testing::Test {
protected:
    void SetUp() override {
        // The settings folder comes from the environment on both OSes.
        env.Set("AppData", dir.Path());
        env.Set("XDG_CONFIG_HOME", dir.Path());
        env.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        env.Set("XDG_DATA_HOME", dir.Join("data"));
    }
    std::string settingsFile() const { return platform::JoinPath(platform::JoinPath(dir.Path(), "Zevrun"), "config.json"); }

    testsupport::TempDir dir;
    testsupport::ScopedEnv env;
};

TEST_F(CLITest, Version) {
    CLIRun r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Zevrun 1.0.55 (Build 09.08.2026)\n");
}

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

    CLIRun withPath = run({"settings"});
    ASSERT_EQ(withPath.status, 0);
    EXPECT_EQ(withPath.out.rfind("Settings file: " + settingsFile() + "\n{", 0), 0u) << withPath.out;
}

TEST_F(CLITest, ErrorsGoToStandardErrorWithStatusOne) {
    ASSERT_TRUE(platform::CreateDirectories(platform::JoinPath(dir.Path(), "Zevrun")));
    testsupport::WriteFile(settingsFile(), "{not json");
    CLIRun bad = run({"settings"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err.rfind("zevrun: invalid Zevrun configuration: ", 0), 0u) << bad.err;

    CLIRun unknown = run({"--frobnicate"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("unknown command --frobnicate"), std::string::npos);
}

}  // namespace
