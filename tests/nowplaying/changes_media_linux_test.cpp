// The MPRIS listener on a private session bus: a player's property changes
// and players coming and going are heard; without a bus the source is
// polled and says why.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "fake_system.h"
#include "nowplaying/sources.h"
#include "support/private_bus_linux.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kHeardWithin = 10s;
constexpr auto kQuiet = 300ms;

struct Heard {
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
    nowplaying::Notify Notify() {
        return [c = count] { ++*c; };
    }
    int Now() const { return count->load(); }
    bool After(int seen) const {
        const auto until = std::chrono::steady_clock::now() + kHeardWithin;
        while (count->load() <= seen) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
};

// A connection of a "player": it owns names and emits signals as the test
// says, synchronously so each is on the bus when the call returns.
class PlayerConnection {
public:
    explicit PlayerConnection(const std::string& address) {
        GError* error = nullptr;
        bus_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (error) g_error_free(error);
    }
    ~PlayerConnection() {
        if (!bus_) return;
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    bool Ok() const { return bus_ != nullptr; }

    bool Own(const std::string& name) { return call("RequestName", g_variant_new("(su)", name.c_str(), 4u)); }
    bool Release(const std::string& name) { return call("ReleaseName", g_variant_new("(s)", name.c_str())); }

    // PropertiesChanged of `iface` on `path`, then a round trip so the bus
    // has passed it on before the test goes on.
    bool Changed(const char* path, const char* iface) {
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&changed, "{sv}", "PlaybackStatus", g_variant_new_string("Playing"));
        if (!g_dbus_connection_emit_signal(bus_, nullptr, path, "org.freedesktop.DBus.Properties",
                                           "PropertiesChanged",
                                           g_variant_new("(sa{sv}as)", iface, &changed, nullptr), nullptr)) {
            return false;
        }
        return call("GetId", nullptr);
    }

private:
    bool call(const char* method, GVariant* args) {
        GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", method, args, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!reply) return false;
        g_variant_unref(reply);
        return true;
    }

    GDBusConnection* bus_ = nullptr;
};

class MprisChanges : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.Ok()) << "dbus-daemon did not start";
        system.SetEnv("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    }
    core::Status refresh(nowplaying::ChangeListener& listener) {
        nowplaying::Look look(system);
        auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), 5s);
        return listener.Refresh(ctx, look);
    }

    testsupport::PrivateBus bus;
    testsupport::FakeSystem system;
    Heard heard;
};

TEST_F(MprisChanges, PlayersAndTheirChangesAreHeard) {
    auto listener = nowplaying::listenWindowsMedia(heard.Notify());
    auto status = refresh(*listener);
    ASSERT_TRUE(status) << status.error().Text();
    PlayerConnection player(bus.Address());
    ASSERT_TRUE(player.Ok());

    int before = heard.Now();
    ASSERT_TRUE(player.Own("org.mpris.MediaPlayer2.fake"));
    EXPECT_TRUE(heard.After(before)) << "a player appearing";

    // Changes that are not a player's pass by unheard.
    ASSERT_TRUE(player.Own("org.example.Other"));
    ASSERT_TRUE(player.Changed("/org/example/Other", "org.mpris.MediaPlayer2.Player"));
    ASSERT_TRUE(player.Changed("/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.TrackList"));
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(heard.Now(), before + 1);

    before = heard.Now();
    ASSERT_TRUE(player.Changed("/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player"));
    EXPECT_TRUE(heard.After(before)) << "the player's track or state changing";

    before = heard.Now();
    ASSERT_TRUE(player.Release("org.mpris.MediaPlayer2.fake"));
    EXPECT_TRUE(heard.After(before)) << "a player leaving";

    // Refreshing keeps the one connection.
    EXPECT_TRUE(refresh(*listener));

    // Once the listener is gone nothing more is heard.
    listener.reset();
    before = heard.Now();
    ASSERT_TRUE(player.Own("org.mpris.MediaPlayer2.fake"));
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(heard.Now(), before);
}

TEST_F(MprisChanges, WithoutABusTheSourceIsPolled) {
    system.SetEnv("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    auto listener = nowplaying::listenWindowsMedia(heard.Notify());
    auto status = refresh(*listener);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Text(), "no D-Bus session bus");

    // A bus that ends while heard: the next refresh says so.
    system.SetEnv("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    ASSERT_TRUE(refresh(*listener));
    bus.Stop();
    const auto until = std::chrono::steady_clock::now() + kHeardWithin;
    while (refresh(*listener) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    status = refresh(*listener);
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().Text().find("D-Bus"), std::string::npos) << status.error().Text();
}

}  // namespace
