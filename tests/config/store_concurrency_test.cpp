/*
 * Runs two writers that save records while three readers read them. It checks that Get never
 * returns a half-updated record and that the file ends up matching the last current record. Every
 * saved record keeps Height = Width + 100, and readers count a torn record whenever that rule is
 * broken.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "config/store.h"
#include "platform/env.h"
#include "support/fake_vault.h"
#include "support/temp_dir.h"

namespace {

TEST(StoreConcurrency, ReadersSeeWholeRecordsWhileSavesRun) {
    testsupport::TempDir dir;
    auto vault = std::make_shared<testsupport::FakeVault>();
    auto store = config::NewStore({dir.Path(), vault});
    ASSERT_TRUE(store);
    config::Store& s = **store;
    config::Config first = s.Get();
    // The first save sets up the Height rule before any reader starts, so readers never see the
    // default window.
    first.Window.Height = first.Window.Width + 100;
    ASSERT_TRUE(s.Save(first));

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                config::Config c = s.Get();
                // Each saved record keeps width and height in step.
                if (c.Window.Height != c.Window.Width + 100) ++torn;
                (void)s.APIKeyForModel("gpt-5");
            }
        });
    }
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < 40; ++i) {
                config::Config c = s.Get();
                c.Window.Width = 400 + w * 100 + i;
                c.Window.Height = c.Window.Width + 100;
                // Each writer cycles its key among three values, so saves keep changing keys and
                // going to the vault while readers call APIKeyForModel.
                c.TinkerAPIKey = "key-" + std::to_string(w) + "-" + std::to_string(i % 3);
                EXPECT_TRUE(s.Save(c));
            }
        });
    }
    for (auto& t : writers) t.join();
    // Readers are stopped only after all writers have joined, so they run through every save.
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn, 0);
    config::Config last = s.Get();

    // The file matches the record that was made current last.
    auto reopened = config::NewStore({dir.Path(), vault});
    ASSERT_TRUE(reopened);
    EXPECT_EQ((*reopened)->Get(), last);
}

}  // namespace
