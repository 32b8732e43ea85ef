/*
 * Checks that vaults made by several threads at once agree on one key file. In each round, eight
 * threads each create their own file-only vault on the same path that does not exist yet. They
 * wait at a barrier and then each seal a value. A fresh vault must then open all eight values, and
 * the folder must hold only the key file.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/secrets.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// With no Secret Service, every value is sealed with the key in keyFile.
std::unique_ptr<platform::SecretVault> SealedVault(const std::string& keyFile) {
    platform::VaultOptions options;
    options.keyFile = keyFile;
    options.useSecretService = false;
    return platform::NewSystemVault(options);
}

// Two copies of the program saving at their first start must not each make
// their own key file: the values one of them sealed would become unreadable.
TEST(SecretVaultLinuxTest, FirstUseFromManyThreadsAgreesOnOneKey) {
    constexpr int kThreads = 8;
    for (int round = 0; round < 10; ++round) {
        testsupport::TempDir dir;
        // The key file's folders do not exist yet, so creating the folders is part of the race as
        // well.
        const std::string keyFile = dir.Join("sub/dir/vault.key");
        std::vector<std::string> stored(kThreads);
        // Every thread creates its vault, then spins until all have done so, so that the Protect
        // calls start as close together as possible.
        std::atomic<int> ready{0};
        {
            // The jthreads are joined at the end of this block, so every thread has written its
            // entry in stored before the reader looks at it.
            std::vector<std::jthread> threads;
            for (int i = 0; i < kThreads; ++i) {
                threads.emplace_back([&, i] {
                    auto vault = SealedVault(keyFile);
                    ready.fetch_add(1);
                    while (ready.load() < kThreads) std::this_thread::yield();
                    auto result = vault->Protect("tinkerApiKey", "sk-thread-" + std::to_string(i));
                    // A failure is saved as text, so that the assertion below shows it.
                    stored[static_cast<std::size_t>(i)] = result ? *result : "error: " + result.error().Text();
                });
            }
        }
        auto reader = SealedVault(keyFile);
        for (int i = 0; i < kThreads; ++i) {
            const std::string& text = stored[static_cast<std::size_t>(i)];
            ASSERT_TRUE(text.starts_with("sealed:")) << "round " << round << ": " << text;
            auto opened = reader->Open(text);
            ASSERT_TRUE(opened) << "round " << round << ", thread " << i << ": " << opened.error().Text();
            EXPECT_EQ(*opened, "sk-thread-" + std::to_string(i));
        }
        // Exactly one entry, the key file, means no second key and no leftover temporary file.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.Join("sub/dir")), fs::directory_iterator()), 1);
    }
}

}  // namespace
