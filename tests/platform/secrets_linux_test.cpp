#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <libsecret/secret.h>

#include "platform/env.h"
#include "platform/secrets.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

unsigned ModeOf(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

std::unique_ptr<platform::SecretVault> SealedVault(const std::string& keyFile) {
    platform::VaultOptions options;
    options.keyFile = keyFile;
    options.useSecretService = false;
    return platform::NewSystemVault(options);
}

// Points the session bus at nothing, so that no Secret Service can answer.
void NoSessionBus(testsupport::ScopedEnv& env) {
    env.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zevrun-test-bus");
    env.Set("DISPLAY", std::nullopt);  // no X11 autolaunch of a bus either
    // libsecret keeps its connection to a service once it has one; an
    // earlier test of this process may have made it.
    secret_service_disconnect();
}

TEST(SecretVaultLinuxTest, WithoutABusTheKeyGoesToAPrivateSealedKeyFile) {
    testsupport::TempDir dir;
    testsupport::ScopedEnv env;
    NoSessionBus(env);
    env.Set("XDG_DATA_HOME", dir.Join("data"));
    // The key file must be private whatever the umask says.
    mode_t oldMask = ::umask(0);
    auto vault = platform::NewSystemVault();
    const std::string key = "sk-no-bus-0123456789abcdef";
    auto stored = vault->Protect("tinkerApiKey", key);
    ::umask(oldMask);
    ASSERT_TRUE(stored) << stored.error().Text();
    if (stored->starts_with("secret-service:")) {
        vault->Discard(*stored);
        GTEST_SKIP() << "a session bus connection made earlier in this process is still open; run this test alone";
    }
    EXPECT_TRUE(stored->starts_with("sealed:")) << *stored;
    EXPECT_EQ(stored->find(key), std::string::npos);

    const std::string keyFile = dir.Join("data/Zevrun/vault.key");
    ASSERT_TRUE(fs::is_regular_file(keyFile));
    EXPECT_EQ(fs::file_size(keyFile), 32u);
    EXPECT_EQ(ModeOf(keyFile), 0600u);
    EXPECT_EQ(ModeOf(dir.Join("data/Zevrun")), 0700u);
    // No temporary file is left beside the key.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Join("data/Zevrun")), fs::directory_iterator()), 1);

    auto opened = vault->Open(*stored);
    ASSERT_TRUE(opened) << opened.error().Text();
    EXPECT_EQ(*opened, key);
    auto again = platform::NewSystemVault()->Open(*stored);
    ASSERT_TRUE(again) << again.error().Text();
    EXPECT_EQ(*again, key);
}

TEST(SecretVaultLinuxTest, DefaultKeyFileFollowsTheXdgRules) {
    testsupport::TempDir dir;
    struct Case {
        const char* what;
        std::optional<std::string> xdgDataHome;
        std::string expected;
    };
    const Case cases[] = {
        {"XDG_DATA_HOME set", dir.Join("xdg"), dir.Join("xdg/Zevrun/vault.key")},
        {"XDG_DATA_HOME unset", std::nullopt, dir.Join("home/.local/share/Zevrun/vault.key")},
        {"XDG_DATA_HOME empty", "", dir.Join("home/.local/share/Zevrun/vault.key")},
        {"XDG_DATA_HOME relative", "relative/data", dir.Join("home/.local/share/Zevrun/vault.key")},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        std::error_code ec;
        fs::remove_all(dir.Join("xdg"), ec);
        fs::remove_all(dir.Join("home"), ec);
        fs::create_directories(dir.Join("home"));
        testsupport::ScopedEnv env;
        env.Set("HOME", dir.Join("home"));
        env.Set("XDG_DATA_HOME", tc.xdgDataHome);
        platform::VaultOptions options;
        options.useSecretService = false;
        auto stored = platform::NewSystemVault(options)->Protect("tinkerApiKey", "sk-where");
        ASSERT_TRUE(stored) << stored.error().Text();
        EXPECT_TRUE(fs::is_regular_file(tc.expected));
    }
}

// What the user sees when the key file is gone or is not the one the value
// was sealed with (restored settings without the key file, another user's
// file copied over).
TEST(SecretVaultLinuxTest, LostOrForeignKeyFileFailsToOpenCleanly) {
    const std::string key = "sk-sealed-9f8e7d6c5b4a";
    struct Case {
        const char* what;
        void (*spoil)(const std::string& keyFile);
        const char* errorPart;
    };
    const Case cases[] = {
        {"key file deleted", [](const std::string& f) { fs::remove(f); }, "not found"},
        {"another key in its place",
         [](const std::string& f) {
             fs::remove(f);
             auto other = SealedVault(f)->Protect("x", "y");  // makes a fresh key file
             ASSERT_TRUE(other);
         },
         "does not match"},
        {"key file cut short", [](const std::string& f) { fs::resize_file(f, 10); }, "10 bytes"},
        {"folder in its place",
         [](const std::string& f) {
             fs::remove(f);
             fs::create_directory(f);
         },
         "not a regular file"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        testsupport::TempDir dir;
        const std::string keyFile = dir.Join("vault.key");
        auto stored = SealedVault(keyFile)->Protect("tinkerApiKey", key);
        ASSERT_TRUE(stored) << stored.error().Text();
        tc.spoil(keyFile);
        auto opened = SealedVault(keyFile)->Open(*stored);
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().Text().find(tc.errorPart), std::string::npos) << opened.error().Text();
        EXPECT_NE(opened.error().Text().find(keyFile), std::string::npos) << opened.error().Text();
        EXPECT_EQ(opened.error().Text().find(key), std::string::npos) << opened.error().Text();
    }

    // Opening never makes a key file: a new one could not open anything.
    testsupport::TempDir dir;
    auto stored = SealedVault(dir.Join("a.key"))->Protect("tinkerApiKey", key);
    ASSERT_TRUE(stored);
    EXPECT_FALSE(SealedVault(dir.Join("b.key"))->Open(*stored));
    EXPECT_FALSE(fs::exists(dir.Join("b.key")));
}

TEST(SecretVaultLinuxTest, KeyFileOthersCanReadIsNotUsedForNewSeals) {
    testsupport::TempDir dir;
    const std::string keyFile = dir.Join("vault.key");
    auto vault = SealedVault(keyFile);
    auto stored = vault->Protect("tinkerApiKey", "sk-before");
    ASSERT_TRUE(stored) << stored.error().Text();

    ASSERT_EQ(::chmod(keyFile.c_str(), 0644), 0);
    auto refused = vault->Protect("tinkerApiKey", "sk-after");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().Text().find("0644"), std::string::npos) << refused.error().Text();
    EXPECT_EQ(refused.error().Text().find("sk-after"), std::string::npos);
    // Left as the user set it: neither loosened nor quietly "fixed".
    EXPECT_EQ(ModeOf(keyFile), 0644u);
    // Keys sealed before can still be had back.
    auto opened = vault->Open(*stored);
    ASSERT_TRUE(opened) << opened.error().Text();
    EXPECT_EQ(*opened, "sk-before");

    ASSERT_EQ(::chmod(keyFile.c_str(), 0600), 0);
    if (::geteuid() == 0) {
        // Only root can give the file away to show the owner check.
        ASSERT_EQ(::chown(keyFile.c_str(), 65534, 65534), 0);
        auto foreign = vault->Protect("tinkerApiKey", "sk-after");
        ASSERT_FALSE(foreign);
        EXPECT_NE(foreign.error().Text().find("another user"), std::string::npos) << foreign.error().Text();
    }
}

// ---- A Secret Service that never answers -----------------------------------

// A session bus of its own on which a connection owns org.freedesktop.secrets
// and swallows every call sent to it without a reply.
class HungSecretService {
public:
    HungSecretService() {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            problem_ = "pipe failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // It complains about fd limits it may not raise; that is no news here.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
        int rc = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            pid_ = -1;
            problem_ = "cannot start dbus-daemon (install the dbus package)";
            return;
        }
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') address_.push_back(c);
        ::close(out[0]);
        if (address_.empty()) {
            problem_ = "dbus-daemon printed no address";
            return;
        }

        GError* error = nullptr;
        owner_ = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (owner_ == nullptr) {
            problem_ = std::string("connect to the private bus: ") + error->message;
            g_error_free(error);
            return;
        }
        g_dbus_connection_add_filter(owner_, SwallowCalls, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            owner_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (reply == nullptr) {
            problem_ = std::string("claim org.freedesktop.secrets: ") + error->message;
            g_error_free(error);
            return;
        }
        g_variant_unref(reply);
    }

    ~HungSecretService() {
        if (owner_ != nullptr) {
            g_dbus_connection_close_sync(owner_, nullptr, nullptr);
            g_object_unref(owner_);
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    HungSecretService(const HungSecretService&) = delete;
    HungSecretService& operator=(const HungSecretService&) = delete;

    // Empty when the service is up, else why not.
    const std::string& Problem() const { return problem_; }
    const std::string& Address() const { return address_; }

private:
    static GDBusMessage* SwallowCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            g_object_unref(message);
            return nullptr;
        }
        return message;
    }

    pid_t pid_ = -1;
    std::string address_;
    std::string problem_;
    GDBusConnection* owner_ = nullptr;
};

TEST(SecretVaultLinuxTest, HungServiceCostsOnlyABoundedWait) {
    HungSecretService hung;
    if (!hung.Problem().empty()) GTEST_SKIP() << hung.Problem();
    testsupport::ScopedEnv env;
    env.Set("DBUS_SESSION_BUS_ADDRESS", hung.Address());
    env.Set("DISPLAY", std::nullopt);
    secret_service_disconnect();

    // GLib keeps one session bus connection per process, and by default
    // ends the process when that bus goes away, as ours will at the end.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    struct Release {
        GDBusConnection* bus;
        ~Release() {
            secret_service_disconnect();
            g_object_unref(bus);
        }
    } release{bus};
    if (hung.Address().find(std::string("guid=") + g_dbus_connection_get_guid(bus)) == std::string::npos) {
        GTEST_SKIP() << "a session bus connection made earlier in this process is still open; run this test alone";
    }

    platform::VaultOptions options;
    testsupport::TempDir dir;
    options.keyFile = dir.Join("vault.key");
    auto vault = platform::NewSystemVault(options);
    const std::string key = "sk-hung-service-55aa";

    // The bounds are ten times the vault's 5 s limit: they only catch a wait
    // without end. That the vault's own limit ended the wait shows in the
    // error text below.
    auto start = std::chrono::steady_clock::now();
    auto stored = vault->Protect("tinkerApiKey", key);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50));
    ASSERT_TRUE(stored) << stored.error().Text();
    EXPECT_TRUE(stored->starts_with("sealed:")) << *stored;
    EXPECT_EQ(vault->Open(*stored).value_or("?"), key);

    // Reading a value kept in the Secret Service ends with an error too.
    start = std::chrono::steady_clock::now();
    auto opened = vault->Open("secret-service:00112233445566778899aabbccddeeff");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50));
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().Text().find("did not answer"), std::string::npos) << opened.error().Text();
}

// ---- Against a real Secret Service ----------------------------------------
//
// These need gnome-keyring in a private session: run them through
// scripts/with-keyring, which sets ZEVRUN_TEST_SECRET_SERVICE.

// The stored format: items of earlier versions must stay findable, so the
// test spells the schema out rather than borrowing the vault's.
const SecretSchema kApiKeySchema = {
    "org.zevrun.Zevrun.ApiKey",
    SECRET_SCHEMA_NONE,
    {{"slot", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"id", SECRET_SCHEMA_ATTRIBUTE_STRING}},
};

// The password stored for an item, looked up without the vault; nullopt when
// there is no such item.
std::optional<std::string> LookupItem(const std::string& slot, const std::string& id) {
    GError* error = nullptr;
    gchar* password = secret_password_lookup_sync(&kApiKeySchema, nullptr, &error, "slot", slot.c_str(), "id",
                                                  id.c_str(), nullptr);
    if (error != nullptr) {
        ADD_FAILURE() << "lookup: " << error->message;
        g_error_free(error);
        return std::nullopt;
    }
    if (password == nullptr) return std::nullopt;
    std::string out(password);
    secret_password_free(password);
    return out;
}

class SecretServiceTest : public testing::Test {
protected:
    void SetUp() override {
        if (!platform::Getenv("ZEVRUN_TEST_SECRET_SERVICE")) {
            GTEST_SKIP() << "needs a Secret Service: run through scripts/with-keyring";
        }
    }

    std::unique_ptr<platform::SecretVault> Vault() {
        platform::VaultOptions options;
        options.keyFile = dir_.Join("vault.key");
        return platform::NewSystemVault(options);
    }

    std::string KeyFile() const { return dir_.Join("vault.key"); }

private:
    testsupport::TempDir dir_;
};

TEST_F(SecretServiceTest, StoresOpensAndDiscardsItems) {
    auto vault = Vault();
    for (const std::string& key : {"sk-keyring-0123456789"s, ""s, "kl\xc3\xbc\xc3\xb1 \xf0\x9f\x94\x91"s}) {
        SCOPED_TRACE("key of " + std::to_string(key.size()) + " bytes");
        auto stored = vault->Protect("tinkerApiKey", key);
        ASSERT_TRUE(stored) << stored.error().Text();
        ASSERT_TRUE(stored->starts_with("secret-service:")) << *stored;
        std::string id = stored->substr(std::string_view("secret-service:").size());
        if (key.size() >= 3) {
            EXPECT_EQ(stored->find(key), std::string::npos);
        }

        // The item really is in the keyring, under its slot.
        EXPECT_EQ(LookupItem("tinkerApiKey", id), key);

        auto opened = Vault()->Open(*stored);
        ASSERT_TRUE(opened) << opened.error().Text();
        EXPECT_EQ(*opened, key);

        vault->Discard(*stored);
        EXPECT_EQ(LookupItem("tinkerApiKey", id), std::nullopt);
        auto gone = vault->Open(*stored);
        ASSERT_FALSE(gone);
        EXPECT_EQ(gone.error().Text(), "API key not found in the Secret Service");
    }
    // With the Secret Service answering, nothing falls back to the key file.
    EXPECT_FALSE(fs::exists(KeyFile()));
}

TEST_F(SecretServiceTest, NewValueForASlotLeavesTheOldItemAlone) {
    // A settings file saved earlier (a backup, a second profile) may still
    // refer to the old item; only Discard removes it.
    auto vault = Vault();
    auto first = vault->Protect("tinkerApiKey", "sk-first");
    auto second = vault->Protect("tinkerApiKey", "sk-second");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(vault->Open(*first).value_or("?"), "sk-first");
    EXPECT_EQ(vault->Open(*second).value_or("?"), "sk-second");
    vault->Discard(*first);
    EXPECT_FALSE(vault->Open(*first));
    EXPECT_EQ(vault->Open(*second).value_or("?"), "sk-second");
    vault->Discard(*second);
}

TEST_F(SecretServiceTest, KeyWithANulByteIsSealedInstead) {
    // The Secret Service's text interface would cut the key at the NUL.
    auto vault = Vault();
    const std::string key = "sk\0tail"s;
    auto stored = vault->Protect("tinkerApiKey", key);
    ASSERT_TRUE(stored) << stored.error().Text();
    EXPECT_TRUE(stored->starts_with("sealed:")) << *stored;
    EXPECT_EQ(vault->Open(*stored).value_or("?"), key);
}

}  // namespace
