/*
 * Checks the settings store: how DecodeConfig reads file text, how normalize corrects values and
 * versions, where NewStore looks for its file and how the legacy file is adopted. It also checks
 * how saves protect API keys through the vault. StoreTest gives each test its own folder and a
 * FakeVault whose counters and items show which keys were protected and which were discarded.
 * Failed saves must leave both the file and the current settings unchanged.
 */
#include <gtest/gtest.h>

#include "config/store.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/secrets.h"
#include "support/fake_vault.h"
#include "support/temp_dir.h"

namespace {

using config::Config;
using testsupport::FakeVault;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// The paths follow the store's layout under the temporary folder: the current file sits in one
// subfolder and the legacy file in another, and both are named config.json.
class StoreTest : public testing::Test {
protected:
    std::string newFile() const { return platform::JoinPath(platform::JoinPath(dir.Path(), "Zevrun"), "config.json"); }
    std::string legacyFile() const { return platform::JoinPath(platform::JoinPath(dir.Path(), "Morvid"), "config.json"); }
    void writeLegacy(std::string_view text) {
        ASSERT_TRUE(platform::CreateDirectories(platform::JoinPath(dir.Path(), "Morvid")));
        WriteFile(legacyFile(), text);
    }
    void writeNew(std::string_view text) {
        ASSERT_TRUE(platform::CreateDirectories(platform::JoinPath(dir.Path(), "Zevrun")));
        WriteFile(newFile(), text);
    }
    // Each call opens a fresh store on the same folder and vault, so reopening sees whatever
    // earlier saves wrote.
    core::Result<std::unique_ptr<config::Store>> open() { return config::NewStore({dir.Path(), vault}); }

    TempDir dir;
    std::shared_ptr<FakeVault> vault = std::make_shared<FakeVault>();
};

Config defaults() { return Config{}; }

TEST(Normalize, FileContentsToSettings) {
    struct Case {
        std::string_view name;
        std::string_view file;
        Config want;
    };
    auto with = [](auto change) {
        Config c;
        change(c);
        return c;
    };
    // Each want lists only the fields that survive; all other fields stay at their defaults. By
    // version: a version 1 file loses its theme and auto suggestions, a version 2 file loses its
    // window, version 4 keeps the window but loses the other two, version 5 loses only the theme,
    // and version 9 stays as it is.
    const Case cases[] = {
        {"only a theme", R"({"theme": "dark"})", with([](Config& c) { c.Theme = "dark"; })},
        {"version 1 with auto suggestions", R"({"version": 1, "autoSuggestTracks": true, "theme": "dark"})", defaults()},
        {"version 2 window", R"({"version": 2, "window": {"Width": 500, "Height": 600}})", defaults()},
        {"version 4 keeps its window, loses auto suggestions and theme",
         R"({"version": 4, "autoSuggestTracks": true, "theme": "red", "window": {"Width": 500, "Height": 600}})",
         with([](Config& c) { c.Window.Width = 500, c.Window.Height = 600; })},
        {"version 5 loses its theme only", R"({"version": 5, "autoSuggestTracks": true, "theme": "red"})",
         with([](Config& c) { c.AutoSuggestTracks = true; })},
        {"version 9 is kept", R"({"version": 9, "theme": "orange"})",
         with([](Config& c) { c.Version = 9, c.Theme = "orange"; })},
        {"count 4", R"({"recommendationCount": 4})", defaults()},
        {"count 7", R"({"recommendationCount": 7})", with([](Config& c) { c.RecommendationCount = 7; })},
        {"tolerance 0.5", R"({"bpmTolerance": 0.5})", defaults()},
        {"tolerance 1", R"({"bpmTolerance": 1})", with([](Config& c) { c.BPMTolerance = 1; })},
        {"tolerance 30", R"({"bpmTolerance": 30})", with([](Config& c) { c.BPMTolerance = 30; })},
        {"tolerance 30.5", R"({"bpmTolerance": 30.5})", defaults()},
        {"tolerance 6.5", R"({"bpmTolerance": 6.5})", with([](Config& c) { c.BPMTolerance = 6.5; })},
        {"capitalised theme", R"({"theme": "Dark"})", defaults()},
        {"red-light theme", R"({"theme": "red-light"})", with([](Config& c) { c.Theme = "red-light"; })},
        {"narrow window", R"({"window": {"X": -1, "Y": 0, "Width": 300, "Height": 449}})",
         with([](Config& c) { c.Window.Y = 0; })},
        {"saved position", R"({"window": {"X": 0, "Y": -5, "Width": 342, "Height": 450}})",
         with([](Config& c) { c.Window = {0, -5, 342, 450}; })},
        {"empty model", R"({"aiModel": ""})", defaults()},
        {"model of one space", R"({"aiModel": " "})", with([](Config& c) { c.AIModel = " "; })},
        {"members in other case", R"({"AIMODEL": "gpt-5.5", "Theme": "dark", "WINDOW": {"width": 400}})",
         with([](Config& c) { c.AIModel = "gpt-5.5", c.Theme = "dark", c.Window.Width = 400; })},
        {"nulls keep defaults", R"({"aiModel": null, "window": null, "recommendationCount": null})", defaults()},
        {"unknown members", R"({"colour": "blue", "window": {"Z": 3}})", defaults()},
    };
    // Going by the cases: a count of 4 is reset but 7 is kept, and tolerances of 1, 6.5 and 30 are
    // kept while 0.5 and 30.5 are reset. Themes match case-sensitively, an empty model is replaced
    // but a single space is kept, member names match in any case, and nulls or unknown members
    // leave the defaults.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfg = config::DecodeConfig(c.file);
        ASSERT_TRUE(cfg) << cfg.error().Text();
        config::normalize(*cfg);
        EXPECT_EQ(*cfg, c.want);
    }
}

// Decoding errors share one prefix and then name the member path and the JSON kind where reading
// stopped. Only the leading part of each message is compared, so more detail may follow.
TEST(Normalize, BadFilesAreInvalidConfiguration) {
    struct Case {
        std::string_view file;
        std::string_view error;
    };
    const Case cases[] = {
        {R"({"recommendationCount": "ten"})",
         R"(invalid Zevrun configuration: cannot read a text into member "recommendationCount" (integer))"},
        {R"({"window": {"Width": 419.5}})",
         R"(invalid Zevrun configuration: cannot read the number 419.5 into member "window.Width" (integer))"},
        {R"({"autoSuggestTracks": "yes"})",
         R"(invalid Zevrun configuration: cannot read a text into member "autoSuggestTracks" (boolean))"},
        {R"({"theme": "dark",)", "invalid Zevrun configuration: parse error"},
        {"", "invalid Zevrun configuration: parse error"},
        {"[]", "invalid Zevrun configuration: cannot read a list into the record (object)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file));
        auto cfg = config::DecodeConfig(c.file);
        ASSERT_FALSE(cfg);
        EXPECT_EQ(cfg.error().Text().substr(0, c.error.size()), c.error);
    }
}

// Normalising a version 4 record turns auto suggestions off and raises the version to 6, the
// version the saved file carries.
TEST(Normalize, SavingAnOldVersionTurnsAutoSuggestionsOff) {
    Config c;
    c.Version = 4;
    c.AutoSuggestTracks = true;
    config::normalize(c);
    EXPECT_FALSE(c.AutoSuggestTracks);
    EXPECT_EQ(c.Version, 6);
}

// Opening with no file gives defaults and creates nothing. The first save then writes the whole
// record in a fixed member order, with version 6.
TEST_F(StoreTest, NoFileGivesDefaultsAndWritesNothingUntilSaved) {
    auto store = open();
    ASSERT_TRUE(store) << store.error().Text();
    EXPECT_EQ((*store)->Get(), Config{});
    EXPECT_EQ((*store)->Path(), newFile());
    EXPECT_FALSE(ReadFile(newFile()));

    Config c = (*store)->Get();
    c.Theme = "dark";
    c.AIModel = "a<b>&c";
    c.BPMTolerance = 6;
    c.Window = {10, 20, 500, 600};
    ASSERT_TRUE((*store)->Save(c));
    EXPECT_EQ(ReadFile(newFile()).value_or(""),
              "{\n"
              "  \"version\": 6,\n"
              "  \"tinkerApiKey\": \"\",\n"
              "  \"openaiApiKey\": \"\",\n"
              "  \"aiModel\": \"a\\u003cb\\u003e\\u0026c\",\n"
              "  \"recommendationCount\": 10,\n"
              "  \"bpmTolerance\": 6,\n"
              "  \"autoSuggestTracks\": false,\n"
              "  \"theme\": \"dark\",\n"
              "  \"window\": {\n"
              "    \"X\": 10,\n"
              "    \"Y\": 20,\n"
              "    \"Width\": 500,\n"
              "    \"Height\": 600\n"
              "  }\n"
              "}");
    EXPECT_EQ((*store)->Get(), c);

    auto reopened = open();
    ASSERT_TRUE(reopened);
    EXPECT_EQ((*reopened)->Get(), c);
}

// A version 3 legacy file is normalised when adopted. The theme and auto suggestions drop out and
// the 900 by 900 window comes out as 419 by 538, while X, Y, the key and the count stay.
TEST_F(StoreTest, LegacyFileIsAdoptedOnce) {
    const std::string legacyText = R"({"version": 3, "theme": "dark", "tinkerApiKey": "tk-legacy-0123456789",
        "recommendationCount": 5, "autoSuggestTracks": true, "window": {"X": 5, "Y": 6, "Width": 900, "Height": 900}})";
    writeLegacy(legacyText);

    auto store = open();
    ASSERT_TRUE(store) << store.error().Text();
    Config want;
    want.TinkerAPIKey = "tk-legacy-0123456789";
    want.RecommendationCount = 5;
    want.Window = {5, 6, 419, 538};
    EXPECT_EQ((*store)->Get(), want);

    // Written to the new file at once, key protected; legacy file untouched.
    auto written = ReadFile(newFile());
    // The new file holds a vault reference in place of the plain key, while the legacy text is
    // left byte for byte.
    ASSERT_TRUE(written);
    EXPECT_EQ(written->find("tk-legacy-0123456789"), std::string::npos) << *written;
    EXPECT_NE(written->find("secret-service:fake-tinkerApiKey-"), std::string::npos) << *written;
    EXPECT_EQ(ReadFile(legacyFile()), legacyText);

    // A later start reads only the new file.
    writeLegacy(R"({"theme": "orange"})");
    auto again = open();
    ASSERT_TRUE(again);
    // The result still matches want although the legacy file now says orange, so the adoption
    // happened only once.
    EXPECT_EQ((*again)->Get(), want);
}

TEST_F(StoreTest, NewFileWinsOverLegacy) {
    writeLegacy(R"({"theme": "orange"})");
    writeNew(R"({"theme": "red"})");
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ((*store)->Get().Theme, "red");
}

TEST_F(StoreTest, DamagedFilesFailToOpen) {
    writeNew(R"({"theme": )");
    auto store = open();
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().Text().rfind("invalid Zevrun configuration: ", 0), 0u) << store.error().Text();

    std::filesystem::remove(newFile());
    // 87.0 is still rejected for an integer member and is reported as 87. A damaged legacy file
    // also fails and is not copied to the new place.
    writeLegacy(R"({"recommendationCount": 87.0})");
    store = open();
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().Text(),
              R"(invalid Zevrun configuration: cannot read the number 87 into member "recommendationCount" (integer))");
    EXPECT_FALSE(ReadFile(newFile()));
}

TEST_F(StoreTest, UnreadableFileFailsWithTheReadError) {
    // A folder where the file should be cannot be read as a file.
    ASSERT_TRUE(platform::CreateDirectories(newFile()));
    auto store = open();
    ASSERT_FALSE(store);
    // The read error names the path and lacks the configuration prefix, which is used only for
    // content that fails to decode.
    EXPECT_EQ(store.error().Text().find("invalid Zevrun configuration"), std::string::npos);
    EXPECT_NE(store.error().Text().find(newFile()), std::string::npos) << store.error().Text();
}

TEST_F(StoreTest, FailedSaveKeepsTheCurrentSettings) {
    auto store = open();
    ASSERT_TRUE(store);
    // A folder in the file's place makes the rename fail.
    ASSERT_TRUE(platform::CreateDirectories(platform::JoinPath(newFile(), "blocker")));
    Config c = (*store)->Get();
    c.Theme = "dark";
    c.OpenAIAPIKey = "sk-never-stored-000000";
    auto saved = (*store)->Save(c);
    EXPECT_FALSE(saved);
    EXPECT_EQ((*store)->Get(), Config{});
    // The key protected for the failed save is not left behind.
    EXPECT_TRUE(vault->items.empty());
    // No temporary files are left either.
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(platform::JoinPath(dir.Path(), "Zevrun"))) {
        ++entries;
    }
    // The only entry left in the folder is the blocking directory itself.
    EXPECT_EQ(entries, 1);
}

// A plain key in the file is read as it stands and is protected on the first save. Saving an
// unchanged key again does not protect it a second time. Changing the key protects the new one and
// discards the old vault item.
TEST_F(StoreTest, KeysAreProtectedOnceAndOldOnesForgotten) {
    writeNew(R"({"tinkerApiKey": "plain-tinker-key-123456", "openaiApiKey": ""})");
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ((*store)->Get().TinkerAPIKey, "plain-tinker-key-123456");

    Config c = (*store)->Get();
    ASSERT_TRUE((*store)->Save(c));
    ASSERT_TRUE((*store)->Save(c));  // unchanged key: not protected again
    EXPECT_EQ(vault->protects, 1);
    std::string text = ReadFile(newFile()).value_or("");
    EXPECT_EQ(text.find("plain-tinker-key-123456"), std::string::npos);

    // With exactly one item stored, begin() is the reference that the later key change must
    // discard.
    std::string firstStored = vault->items.begin()->first;
    c.TinkerAPIKey = "second-tinker-key-654321";
    ASSERT_TRUE((*store)->Save(c));
    EXPECT_EQ(vault->protects, 2);
    EXPECT_EQ(vault->discarded, std::vector<std::string>{firstStored});

    auto reopened = open();
    ASSERT_TRUE(reopened);
    EXPECT_EQ((*reopened)->Get().TinkerAPIKey, "second-tinker-key-654321");
}

// A reference the vault cannot open reads as an empty key. The store still keeps that reference,
// so saving the empty key unchanged does not wipe it.
TEST_F(StoreTest, KeyThatCannotBeOpenedReadsEmptyAndIsKept) {
    writeNew(R"({"openaiApiKey": "secret-service:lost-item", "theme": "dark"})");
    auto store = open();
    ASSERT_TRUE(store) << store.error().Text();
    EXPECT_EQ((*store)->Get().OpenAIAPIKey, "");
    EXPECT_EQ((*store)->Get().Theme, "dark");

    // Saving other settings keeps the reference, so the key comes back once
    // the keyring can be reached again.
    Config c = (*store)->Get();
    c.Theme = "red";
    ASSERT_TRUE((*store)->Save(c));
    EXPECT_NE(ReadFile(newFile()).value_or("").find("secret-service:lost-item"), std::string::npos);
}

// A failed protect fails the whole save with the member named in the error, and nothing is
// written.
TEST_F(StoreTest, ProtectionFailureFailsTheSave) {
    auto store = open();
    ASSERT_TRUE(store);
    vault->failProtect = true;
    Config c = (*store)->Get();
    c.TinkerAPIKey = "tk-0123456789abcdef";
    auto saved = (*store)->Save(c);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().Text(), "protect tinkerApiKey: vault unavailable");
    EXPECT_FALSE(ReadFile(newFile()));
}

// When protecting the second key fails, the first key already protected for that save is removed
// again, so no vault item outlives a failed save.
TEST_F(StoreTest, SecondKeyFailingForgetsTheFirstOneProtectedForTheSave) {
    auto store = open();
    ASSERT_TRUE(store);
    vault->failProtectCall = 2;  // the Tinker key is protected, then the OpenAI key fails
    Config c = (*store)->Get();
    c.TinkerAPIKey = "tk-0123456789abcdef";
    c.OpenAIAPIKey = "sk-0123456789abcdef";
    auto saved = (*store)->Save(c);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().Text(), "protect openaiApiKey: vault unavailable");
    EXPECT_EQ(vault->protects, 1);
    // The streamed text runs only when the check fails, to name the orphaned item.
    EXPECT_TRUE(vault->items.empty()) << "orphaned keyring item: " << vault->items.begin()->first;
    EXPECT_FALSE(ReadFile(newFile()));
    EXPECT_EQ((*store)->Get(), Config{});

    // The next save protects both afresh and they open again.
    ASSERT_TRUE((*store)->Save(c));
    auto reopened = open();
    ASSERT_TRUE(reopened);
    EXPECT_EQ((*reopened)->Get().TinkerAPIKey, "tk-0123456789abcdef");
    EXPECT_EQ((*reopened)->Get().OpenAIAPIKey, "sk-0123456789abcdef");
    EXPECT_EQ(vault->items.size(), 2u);
}

// Uses the platform vault instead of FakeVault. The file text must hold no fragment of either key,
// while a reopened store gets both keys back.
TEST_F(StoreTest, SystemVaultKeepsKeyBytesOutOfTheFile) {
    // The OS's own vault: DPAPI on Windows; on Linux the sealed key file here
    // (no session bus in this test, so no Secret Service).
    testsupport::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    env.Set("DISPLAY", std::nullopt);
    platform::VaultOptions options;
    options.keyFile = dir.Join("vault.key");
    std::shared_ptr<platform::SecretVault> system = platform::NewSystemVault(options);

    auto store = config::NewStore({dir.Path(), system});
    ASSERT_TRUE(store);
    Config c = (*store)->Get();
    c.TinkerAPIKey = "tinker-SECRET-abcdef-123456";
    c.OpenAIAPIKey = "sk-proj-SECRET-987654321";
    ASSERT_TRUE((*store)->Save(c)) << "save";

    std::string text = ReadFile(newFile()).value_or("");
    // Fragments are checked as well as whole keys, so no part of either key may appear.
    for (std::string_view secret : {"tinker-SECRET", "SECRET-abcdef", "sk-proj", "987654321"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
    auto reopened = config::NewStore({dir.Path(), system});
    ASSERT_TRUE(reopened);
    EXPECT_EQ((*reopened)->Get().TinkerAPIKey, "tinker-SECRET-abcdef-123456");
    EXPECT_EQ((*reopened)->Get().OpenAIAPIKey, "sk-proj-SECRET-987654321");
}

// The model name picks the key. After trimming, a name starting with "gpt-" in any case uses the
// OpenAI key, and any other name uses TinkerAPIKey. A non-empty environment variable for the
// chosen service wins over the stored key, even one holding only spaces, while an empty variable
// falls back to the stored key.
TEST_F(StoreTest, APIKeyForModel) {
    auto store = open();
    ASSERT_TRUE(store);
    Config c = (*store)->Get();
    c.TinkerAPIKey = "stored-tinker";
    c.OpenAIAPIKey = "stored-openai";
    ASSERT_TRUE((*store)->Save(c));

    struct Case {
        std::string_view model;
        std::optional<std::string> openAIEnv;
        std::optional<std::string> tinkerEnv;
        std::string_view want;
    };
    const Case cases[] = {
        {" GPT-5.5 ", std::nullopt, std::nullopt, "stored-openai"},
        {"gpt-4o", "env-openai", "env-tinker", "env-openai"},
        {"gpt-4o", "", "env-tinker", "stored-openai"},
        {"gpt-4o", "  ", std::nullopt, "  "},
        {"thinkingmachines/Inkling-Small", "env-openai", std::nullopt, "stored-tinker"},
        {"thinkingmachines/Inkling-Small", "env-openai", "env-tinker", "env-tinker"},
        {"gpt5", std::nullopt, std::nullopt, "stored-tinker"},
        // Non-breaking space is trimmed too; the fullwidth letters are not "gpt-".
        {"\xc2\xa0gpt-x", std::nullopt, std::nullopt, "stored-openai"},
        {"\xef\xbc\xa7PT-x", std::nullopt, std::nullopt, "stored-tinker"},
    };
    for (const auto& c2 : cases) {
        SCOPED_TRACE(std::string(c2.model));
        // Both variables are set for each case. The mixed cases show that the other service's
        // variable is never used.
        testsupport::ScopedEnv env("OPENAI_API_KEY", c2.openAIEnv);
        env.Set("TINKER_API_KEY", c2.tinkerEnv);
        EXPECT_EQ((*store)->APIKeyForModel(c2.model), c2.want);
    }
}

// Masked shows "****" plus the last four characters for a set key. It shows only "****" for the
// five-character key and leaves an empty key empty.
TEST_F(StoreTest, MaskedKeysShowOnlyWhetherSetAndTheTail) {
    Config c;
    c.TinkerAPIKey = "tk-0123456789abcd";
    c.OpenAIAPIKey = "short";
    Config m = config::Masked(c);
    EXPECT_EQ(m.TinkerAPIKey, "****abcd");
    EXPECT_EQ(m.OpenAIAPIKey, "****");
    EXPECT_EQ(config::Masked(Config{}).TinkerAPIKey, "");
}

}  // namespace
