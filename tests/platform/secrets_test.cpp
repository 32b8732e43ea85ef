#include "platform/secrets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base64.h"
#include "support/temp_dir.h"

namespace {

using namespace std::string_literals;

// On Linux these cases run against a sealed key file in a temporary folder:
// the Secret Service has its own tests, and these must not write into the
// keyring of whoever runs them. Windows ignores the options and uses DPAPI.
std::unique_ptr<platform::SecretVault> TestVault(const testsupport::TempDir& dir) {
    platform::VaultOptions options;
    options.keyFile = dir.Join("vault.key");
    options.useSecretService = false;
    return platform::NewSystemVault(options);
}

const std::vector<std::string> kKeys = {
    "sk-test-4f1c9e2b7a6d5c3e8f0a1b2c3d4e5f60",
    ""s,
    "kl\xc3\xbc\xc3\xb1 \xf0\x9f\x94\x91 key",  // UTF-8 beyond ASCII
    "a\0b"s,                                      // a NUL inside
    std::string(4096, 'x'),
};

TEST(SecretVaultTest, ProtectedTextHidesTheKeyAndOpensBackToIt) {
    testsupport::TempDir dir;
    auto vault = TestVault(dir);
    for (const std::string& key : kKeys) {
        SCOPED_TRACE("key of " + std::to_string(key.size()) + " bytes");
        auto stored = vault->Protect("tinkerApiKey", key);
        ASSERT_TRUE(stored) << stored.error().Text();
        EXPECT_TRUE(platform::IsProtectedSecret(*stored)) << *stored;
        if (key.size() >= 3) {
            EXPECT_EQ(stored->find(key), std::string::npos);
            EXPECT_EQ(stored->find(core::Base64Encode(key)), std::string::npos);
        }
        auto opened = vault->Open(*stored);
        ASSERT_TRUE(opened) << opened.error().Text();
        EXPECT_EQ(*opened, key);

        // What one vault protected, a later one (the next start of the
        // program) must still open.
        auto later = TestVault(dir)->Open(*stored);
        ASSERT_TRUE(later) << later.error().Text();
        EXPECT_EQ(*later, key);
    }
}

TEST(SecretVaultTest, SameKeyTwiceGivesDifferentTextsThatBothOpen) {
    testsupport::TempDir dir;
    auto vault = TestVault(dir);
    const std::string key = "sk-same-key-twice";
    auto first = vault->Protect("tinkerApiKey", key);
    auto second = vault->Protect("tinkerApiKey", key);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    for (const auto& stored : {*first, *second}) {
        auto opened = vault->Open(stored);
        ASSERT_TRUE(opened) << opened.error().Text();
        EXPECT_EQ(*opened, key);
    }
}

TEST(SecretVaultTest, UnmarkedTextIsAPlainKeyFromAnOlderFile) {
    testsupport::TempDir dir;
    auto vault = TestVault(dir);
    for (std::string plain : {"sk-plain-old-key"s, ""s, "dpapi"s, "Sealed:AAAA"s, " sealed:AAAA"s, "secret-service"s}) {
        EXPECT_FALSE(platform::IsProtectedSecret(plain)) << plain;
        auto opened = vault->Open(plain);
        ASSERT_TRUE(opened) << plain << ": " << opened.error().Text();
        EXPECT_EQ(*opened, plain);
    }
}

// Every mark is known on every OS, so that a file carried from another OS
// fails to open instead of handing the marked text out as the key.
TEST(SecretVaultTest, MarkedTextThatIsNoValidSecretFailsToOpen) {
    testsupport::TempDir dir;
    auto vault = TestVault(dir);
    for (std::string stored : {"dpapi:AAAA"s, "sealed:AAAA"s, "dpapi:"s, "sealed:"s}) {
        EXPECT_TRUE(platform::IsProtectedSecret(stored)) << stored;
        auto opened = vault->Open(stored);
        EXPECT_FALSE(opened) << stored << " opened as " << opened.value_or("");
    }
    EXPECT_TRUE(platform::IsProtectedSecret("secret-service:0123"));
}

TEST(SecretVaultTest, DamagedTextFailsWithAnErrorThatDoesNotShowTheKey) {
    testsupport::TempDir dir;
    auto vault = TestVault(dir);
    const std::string key = "sk-live-9d8c7b6a5f4e3d2c1b0a";
    auto stored = vault->Protect("tinkerApiKey", key);
    ASSERT_TRUE(stored) << stored.error().Text();
    std::string mark = stored->substr(0, stored->find(':') + 1);
    std::string payload = stored->substr(mark.size());
    ASSERT_GE(payload.size(), 16u);

    // One bit changed among the last bytes, which every format authenticates
    // (the secret box's ciphertext, DPAPI's signature).
    auto bytes = core::Base64Decode(payload);
    ASSERT_TRUE(bytes) << bytes.error().Text();
    std::string flipped = *bytes;
    flipped[flipped.size() - 4] ^= 0x01;

    struct Case {
        const char* what;
        std::string stored;
    };
    const Case cases[] = {
        {"one bit changed", mark + core::Base64Encode(flipped)},
        {"cut short", mark + payload.substr(0, payload.size() - 8)},
        {"not base64", mark + "!!" + payload.substr(2)},
        {"mark only", mark},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        auto opened = vault->Open(tc.stored);
        ASSERT_FALSE(opened) << "opened as " << *opened;
        EXPECT_FALSE(opened.error().Text().empty());
        EXPECT_EQ(opened.error().Text().find(key), std::string::npos) << opened.error().Text();
    }
    // The undamaged text still opens: nothing above broke the vault itself.
    auto opened = vault->Open(*stored);
    ASSERT_TRUE(opened) << opened.error().Text();
    EXPECT_EQ(*opened, key);
}

// Discarding a value whose secret lives only in the settings text must not
// touch what other values need (the key file, for one).
TEST(SecretVaultTest, DiscardKeepsOtherValuesOpenable) {
    testsupport::TempDir dir;
    auto vault = TestVault(dir);
    auto dropped = vault->Protect("tinkerApiKey", "sk-dropped");
    auto kept = vault->Protect("otherApiKey", "sk-kept");
    ASSERT_TRUE(dropped && kept);
    vault->Discard(*dropped);
    vault->Discard("sk-plain-old-key");
    vault->Discard("");
    auto opened = vault->Open(*kept);
    ASSERT_TRUE(opened) << opened.error().Text();
    EXPECT_EQ(*opened, "sk-kept");
}

}  // namespace
