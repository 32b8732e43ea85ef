/*
 * Drives app::App through fake parts: FakeWindow records each window call as a string,
 * FakeWindowMode counts calls and keeps the compact-mode callback, and FakeAnalyzer reports
 * whatever availability a test sets. The fixture opens a config store in a temporary folder backed
 * by a fake vault, clears both API key variables, and builds the App from these parts. saved()
 * reopens the store from disk to see only what was actually written, and call() invokes a bridge
 * binding by name the way the page does. The tests follow the lifecycle Startup, DomReady,
 * Shutdown and cover the bridge calls for settings, state and app info.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "buildinfo/buildinfo.h"
#include "config/addresses.h"
#include "core/json.h"
#include "platform/env.h"
#include "platform/files.h"
#include "support/fake_vault.h"
#include "support/temp_dir.h"

namespace {

// A window that writes down what the controller asks of it.
class FakeWindow : public shell::Window {
public:
    // Records the event name and its payload dumped as JSON, so a compact-mode change shows up as
    // "zevrun:compact-mode true".
    void Emit(std::string_view event, const core::json::Value& payload) override {
        record(std::string(event) + " " + payload.dump());
    }
    void Show() override { record("show"); }
    void Unminimise() override { record("unminimise"); }
    void SetAlwaysOnTop(bool on) override { record(std::string("on top ") + (on ? "true" : "false")); }
    void SetPosition(shell::Point p) override {
        record("move " + std::to_string(p.X) + "," + std::to_string(p.Y));
    }
    shell::Point Position() override { return position; }
    shell::Size GetSize() override { return size; }
    void SetMinSize(shell::Size s) override {
        record("min " + std::to_string(s.Width) + "x" + std::to_string(s.Height));
    }
    void Minimise() override { record("minimise"); }
    void Quit() override { record("quit"); }
    core::Status OpenURL(std::string_view) override { return {}; }

    // Returns a copy taken under the same mutex record uses, so a caller gets a consistent
    // snapshot of the calls so far.
    std::vector<std::string> Calls() {
        std::lock_guard lock(mu_);
        return calls_;
    }
    void Clear() {
        std::lock_guard lock(mu_);
        calls_.clear();
    }

    // Position and GetSize report these fields; tests set them before Shutdown to control the
    // bounds that get saved.
    shell::Point position{0, 0};
    shell::Size size{419, 538};

private:
    void record(std::string call) {
        std::lock_guard lock(mu_);
        calls_.push_back(std::move(call));
    }
    std::mutex mu_;
    std::vector<std::string> calls_;
};

class FakeWindowMode : public windowmode::Manager {
public:
    // Counts starts and keeps the callback, so a test can fire compact-mode changes by hand.
    void Start(std::function<void(bool)> callback) override {
        ++starts;
        onCompact = std::move(callback);
    }
    void Stop() override { ++stops; }
    void StartCompactDrag() override { ++drags; }
    void Restore() override { ++restores; }
    // Setting compactBounds makes the window report as compact, with these as the normal window's
    // bounds.
    std::optional<windowmode::Bounds> SavedBoundsIfCompact() override { return compactBounds; }

    int starts = 0, stops = 0, drags = 0, restores = 0;
    std::function<void(bool)> onCompact;
    std::optional<windowmode::Bounds> compactBounds;
};

class FakeAnalyzer : public audioanalysis::Analyzer {
public:
    // Always fails; these tests only use Available.
    std::expected<audioanalysis::Features, core::Error> Analyze(const core::Context&) override {
        return std::unexpected(core::Error::New("not measured"));
    }
    bool Available() override { return available; }
    bool available = false;
};

class AppTest : public testing::Test {
protected:
    // Both key variables are unset, so readiness depends on the stored config unless a row sets
    // TINKER_API_KEY itself.
    void SetUp() override {
        env.Set("TINKER_API_KEY", std::nullopt);
        env.Set("OPENAI_API_KEY", std::nullopt);
        app = open();
        ASSERT_TRUE(app);
    }

    // Keeps the store in the fixture and hands the same shared store, the analyzer and the window
    // mode to the App; the second part is left null.
    std::shared_ptr<app::App> open() {
        auto store = config::NewStore({dir.Path(), vault});
        if (!store) {
            ADD_FAILURE() << store.error().Text();
            return nullptr;
        }
        this->store = std::shared_ptr<config::Store>(std::move(*store));
        return app::App::WithParts({this->store, nullptr, analyzer, windowMode});
    }

    // A fresh store over the same folder, so only what reached disk is seen; if the store can't be
    // opened the test fails and defaults are returned.
    config::Config saved() {
        auto store = config::NewStore({dir.Path(), vault});
        EXPECT_TRUE(store);
        return store ? (*store)->Get() : config::Config{};
    }

    // Finds the binding by name and calls it with a JSON array of arguments; an unknown name fails
    // with its own message.
    core::Result<core::json::Value> call(std::string_view name, core::json::Value args = core::json::Value::array()) {
        for (auto& binding : app->Bindings()) {
            if (binding.Name == name) return binding.Call(args);
        }
        return core::Fail("no binding " + std::string(name));
    }

    testsupport::TempDir dir;
    testsupport::ScopedEnv env;
    std::shared_ptr<testsupport::FakeVault> vault = std::make_shared<testsupport::FakeVault>();
    std::shared_ptr<FakeAnalyzer> analyzer = std::make_shared<FakeAnalyzer>();
    std::shared_ptr<FakeWindowMode> windowMode = std::make_shared<FakeWindowMode>();
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
    std::shared_ptr<config::Store> store;
    std::shared_ptr<app::App> app;
};

// The three calls, in this order, that bring the window to the front.
const std::vector<std::string> kBroughtToFront = {"show", "unminimise", "on top true"};

TEST_F(AppTest, PageReadyRestoresASavedPositionAndBringsTheWindowToFront) {
    struct Case {
        std::int64_t x, y;
        bool restored;
    };
    const Case cases[] = {
        {-1, -1, false}, {0, 0, true}, {-5, 10, false}, {10, -5, false}, {1200, 40, true},
    };
    // A saved position is restored only when both coordinates are non-negative: -1,-1 and rows
    // with either value negative skip the move, while 0,0 is a real position and is restored.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        config::Config cfg = store->Get();
        cfg.Window.X = c.x;
        cfg.Window.Y = c.y;
        ASSERT_TRUE(store->Save(cfg));
        window->Clear();
        // Startup and DomReady are repeated for every row, as a page reload would.
        app->Startup(window);
        app->DomReady(window);
        std::vector<std::string> want;
        if (c.restored) want.push_back("move " + std::to_string(c.x) + "," + std::to_string(c.y));
        want.insert(want.end(), kBroughtToFront.begin(), kBroughtToFront.end());
        EXPECT_EQ(window->Calls(), want);
    }
    // Reloads of the page repeat the position and the front, but the compact
    // mode starts once.
    EXPECT_EQ(windowMode->starts, 1);
}

// Going compact clears the minimum size to 0x0 and going back sets 342x450; each time the size
// changes before the page is told.
TEST_F(AppTest, CompactModeSwitchesTheMinimumSizeAndTellsThePage) {
    app->Startup(window);
    app->DomReady(window);
    ASSERT_TRUE(windowMode->onCompact);
    window->Clear();
    windowMode->onCompact(true);
    windowMode->onCompact(false);
    EXPECT_EQ(window->Calls(), (std::vector<std::string>{"min 0x0", "zevrun:compact-mode true", "min 342x450",
                                                         "zevrun:compact-mode false"}));
}

// Shutdown stops window mode and writes the window's bounds into the stored config, leaving other
// settings such as the theme as they were.
TEST_F(AppTest, ShutdownRemembersTheWindowsBounds) {
    config::Config cfg = store->Get();
    cfg.Theme = "dark";
    ASSERT_TRUE(store->Save(cfg));

    app->Startup(window);
    app->DomReady(window);
    window->position = {0, 0};
    window->size = {400, 520};
    app->Shutdown(window);
    EXPECT_EQ(windowMode->stops, 1);
    config::Config after = saved();
    EXPECT_EQ(after.Window, (config::Window{0, 0, 400, 520}));
    EXPECT_EQ(after.Theme, "dark");

    // Closed while compact: the normal window's bounds, not the button's.
    windowMode->compactBounds = windowmode::Bounds{300, 200, 419, 538};
    window->position = {1800, 20};
    window->size = {82, 82};
    // When SavedBoundsIfCompact has a value, it wins over the window's current position and size.
    app->Shutdown(window);
    EXPECT_EQ(saved().Window, (config::Window{300, 200, 419, 538}));
}

// Before Startup the app has no window: BringToFront and Shutdown do nothing, and the settings
// file is never created.
TEST_F(AppTest, BeforeStartupNothingIsMovedOrSaved) {
    app->BringToFront();
    app->Shutdown(window);
    EXPECT_TRUE(window->Calls().empty());
    EXPECT_FALSE(platform::ReadFile(store->Path())) << "nothing should have been written";
}

// RestoreWindow restores window mode and brings the window to the front; BringToFront alone
// produces the same three calls.
TEST_F(AppTest, WindowOperations) {
    app->Startup(window);
    ASSERT_TRUE(call("RestoreWindow"));
    EXPECT_EQ(windowMode->restores, 1);
    EXPECT_EQ(window->Calls(), kBroughtToFront);
    ASSERT_TRUE(call("StartCompactDrag"));
    EXPECT_EQ(windowMode->drags, 1);
    window->Clear();
    ASSERT_TRUE(call("BringToFront"));
    EXPECT_EQ(window->Calls(), kBroughtToFront);
}

// The provider is chosen from the model id, trimmed and compared case-insensitively as " GPT-5.5 "
// shows; a Tinker key may come from the environment; an OpenAI model with only Tinker keys is not
// ready; the middle flag follows the analyzer's availability.
TEST_F(AppTest, StateNamesTheProviderThatIsReady) {
    struct Case {
        const char* name;
        std::string model, tinkerKey, openAIKey;
        std::optional<std::string> tinkerEnv;
        bool essentia;
        models::AppState want;
    };
    const Case cases[] = {
        {"no key", "thinkingmachines/Inkling-Small", "", "", std::nullopt, false, {false, false, "API key required"}},
        {"stored Tinker key", "thinkingmachines/Inkling-Small", "tk-1", "", std::nullopt, true,
         {true, true, "Tinker ready"}},
        {"Tinker key from the environment", "thinkingmachines/Inkling-Small", "", "", "tk-env", false,
         {true, false, "Tinker ready"}},
        {"OpenAI model with its key", " GPT-5.5 ", "", "sk-1", std::nullopt, false, {true, false, "OpenAI ready"}},
        {"OpenAI model with only a Tinker key", "gpt-5.5", "tk-1", "", "tk-env", false,
         {false, false, "API key required"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config::Config cfg = store->Get();
        cfg.AIModel = c.model;
        cfg.TinkerAPIKey = c.tinkerKey;
        cfg.OpenAIAPIKey = c.openAIKey;
        ASSERT_TRUE(store->Save(cfg));
        // Set per row; nullopt removes the variable, so no row inherits an earlier row's
        // environment key.
        env.Set("TINKER_API_KEY", c.tinkerEnv);
        analyzer->available = c.essentia;
        EXPECT_EQ(app->GetState(), c.want);
    }
}

TEST_F(AppTest, SettingsThroughTheBridge) {
    // The page gets the keys in plain text for its settings dialog.
    auto got = call("GetSettings");
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ((*got)["aiModel"], "thinkingmachines/Inkling-Small");

    core::json::Value page = *got;
    page["tinkerApiKey"] = "tk-secret-123456";
    page["theme"] = "dark";
    page["recommendationCount"] = 99;  // normalised by the store
    auto result = call("SaveSettings", core::json::Value::array({page}));
    ASSERT_TRUE(result) << result.error().Text();
    // A successful save answers with JSON null.
    EXPECT_TRUE(result->is_null());

    got = call("GetSettings");
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["tinkerApiKey"], "tk-secret-123456");
    EXPECT_EQ((*got)["theme"], "dark");
    EXPECT_EQ(saved().Theme, "dark");
    // The stored count was normalised, so the page reads back something other than 99.
    EXPECT_NE((*got)["recommendationCount"], 99);

    // Members the page leaves out keep their values.
    auto partial = call("SaveSettings", core::json::Value::array({{{"theme", "light"}}}));
    ASSERT_TRUE(partial) << partial.error().Text();
    EXPECT_EQ(saved().TinkerAPIKey, "tk-secret-123456");
    EXPECT_EQ(saved().Theme, "light");

    auto info = call("GetAppInfo");
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["version"], "1.0.55");
}

// Each link comes from config::PageLinkAddresses and must be an https address.
TEST_F(AppTest, AppInfoCarriesThePagesLinks) {
    auto info = call("GetAppInfo");
    ASSERT_TRUE(info) << info.error().Text();
    const config::PageLinks want = config::PageLinkAddresses();
    ASSERT_TRUE((*info).contains("links"));
    const auto& links = (*info)["links"];
    EXPECT_EQ(links["help"], want.Help);
    EXPECT_EQ(links["website"], want.Website);
    EXPECT_EQ(links["tinkerKeys"], want.TinkerKeys);
    EXPECT_EQ(links["openaiKeys"], want.OpenAIKeys);
    // The page opens them in a browser: each is an https address.
    for (const auto& [name, url] : links.items()) {
        EXPECT_TRUE(url.get<std::string>().starts_with("https://")) << name;
    }
    // The record's own members come first and unchanged.
    EXPECT_EQ((*info).begin().key(), "version");
    EXPECT_EQ((*info)["buildDate"], buildinfo::Current().BuildDate);
}

// Each bad call fails with a text that starts with the expected reason; for invalid settings the
// decoder's detail follows the prefix.
TEST_F(AppTest, BadCallsFailWithAReason) {
    struct Case {
        const char* name;
        std::string operation;
        core::json::Value args;
        std::string want;
    };
    const Case cases[] = {
        {"settings of the wrong type", "SaveSettings",
         core::json::Value::array({{{"recommendationCount", "ten"}}}), "invalid settings: "},
        {"no settings", "SaveSettings", core::json::Value::array(), "SaveSettings takes one settings object"},
        {"settings that are no object", "SaveSettings", core::json::Value::array({"x"}),
         "SaveSettings takes one settings object"},
        {"arguments where none belong", "GetSettings", core::json::Value::array({1}),
         "GetSettings takes no arguments"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = call(c.operation, c.args);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().Text().rfind(c.want, 0), 0u) << got.error().Text();
    }
    // After the failing calls the file read back equals the defaults, so no rejected save wrote
    // anything.
    EXPECT_EQ(saved(), config::Config{}) << "a failed save changes nothing";
}

TEST_F(AppTest, ASaveThatCannotBeWrittenReportsTheStoresError) {
    // The settings folder is a file, so the settings cannot be written.
    testsupport::TempDir other;
    auto store = config::NewStore({other.Path(), vault});
    ASSERT_TRUE(store) << store.error().Text();
    // After the store is open, its settings folder is replaced by a plain file, so the save below
    // can't write.
    std::filesystem::remove_all(std::filesystem::u8path(other.Join("Zevrun")));
    testsupport::WriteFile(other.Join("Zevrun"), "not a folder");
    auto controller = app::App::WithParts({std::shared_ptr<config::Store>(std::move(*store)), nullptr, analyzer,
                                           windowMode});
    config::Config cfg;
    cfg.Theme = "dark";
    auto saved = controller->SaveSettings(cfg);
    ASSERT_FALSE(saved);
    EXPECT_FALSE(saved.error().Text().empty());
    // A failed save also leaves the in-memory settings alone: the theme is still the default
    // light.
    EXPECT_EQ(controller->GetSettings().Theme, "light") << "the current settings stay as they were";
}

}  // namespace
