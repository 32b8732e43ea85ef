/*
 * Tests the Linux MPRIS lookup, nowplaying::currentWindowsMedia over a Look built on FakeSystem,
 * against fake players served on a private dbus-daemon. FakePlayers starts one thread that
 * connects each player, registers the two MPRIS interfaces, requests the player's bus name,
 * signals readiness and then runs its loop until destruction. The Mpris fixture shares one
 * PrivateBus across the suite and points DBUS_SESSION_BUS_ADDRESS at it before each test. The
 * tests cover which player is chosen and how its texts are cleaned, players that never answer
 * under various time limits, and how the bus is found from the environment.
 */
#include <gio/gio.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_system.h"
#include "nowplaying/sources.h"
#include "support/private_bus_linux.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using testsupport::PrivateBus;
using Clock = std::chrono::steady_clock;
using nowplaying::Track;

// One fake player's answers: an empty optional or an empty list leaves that key out of Metadata
// entirely, rather than sending an empty value.
struct PlayerSpec {
    std::string name;  // bus name
    std::string status = "Playing";
    std::optional<std::string> title;
    std::vector<std::string> artists;
    std::vector<std::string> albumArtists;
    std::optional<std::string> album;
    std::optional<std::string> desktopEntry;
    // A hung player's calls are kept in Player::held and are only answered, with an error, when
    // FakePlayers is destroyed.
    bool hang = false;  // property reads are never answered
};

// Only the properties the lookup reads; run builds node info from this and registers each
// interface at /org/mpris/MediaPlayer2.
const char* const kIntrospection =
    "<node>"
    " <interface name='org.mpris.MediaPlayer2'>"
    "  <property name='Identity' type='s' access='read'/>"
    "  <property name='DesktopEntry' type='s' access='read'/>"
    " </interface>"
    " <interface name='org.mpris.MediaPlayer2.Player'>"
    "  <property name='PlaybackStatus' type='s' access='read'/>"
    "  <property name='Metadata' type='a{sv}' access='read'/>"
    " </interface>"
    "</node>";

// MPRIS players on the private bus, each on a connection of its own, served
// by one thread running a main context of its own.
class FakePlayers {
public:
    // Blocks until run has tried every player and set ready_, so Problem() is already final when
    // the constructor returns; players_ is filled before the thread starts, so run reads it
    // without the lock.
    FakePlayers(const std::string& address, std::vector<PlayerSpec> specs) {
        // The unique_ptr keeps each Player at a fixed address, which run registers as the user
        // data onMethod receives.
        for (auto& s : specs) players_.push_back(std::make_unique<Player>(Player{std::move(s), nullptr, {}}));
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        thread_ = std::thread([this, address] { run(address); });
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return ready_; });
    }
    // Quitting the loop lets run answer held calls and close the connections on its own thread
    // before the loop and context are freed.
    ~FakePlayers() {
        g_main_loop_quit(loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    FakePlayers(const FakePlayers&) = delete;
    FakePlayers& operator=(const FakePlayers&) = delete;

    // "" when every player owns its name.
    const std::string& Problem() const { return problem_; }

private:
    struct Player {
        PlayerSpec spec;
        GDBusConnection* bus;
        std::vector<GDBusMethodInvocation*> held;
    };

    // Returns a floating "as" value that the enclosing builder takes over.
    static GVariant* strings(const std::vector<std::string>& items) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE_STRING_ARRAY);
        for (const auto& i : items) g_variant_builder_add(&b, "s", i.c_str());
        return g_variant_builder_end(&b);
    }

    // Returns a floating a{sv} for one interface; any name other than org.mpris.MediaPlayer2 gets
    // the Player interface's PlaybackStatus and Metadata.
    static GVariant* properties(const PlayerSpec& s, const std::string& iface) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
        if (iface == "org.mpris.MediaPlayer2") {
            g_variant_builder_add(&b, "{sv}", "Identity", g_variant_new_string(s.name.c_str()));
            if (s.desktopEntry) g_variant_builder_add(&b, "{sv}", "DesktopEntry", g_variant_new_string(s.desktopEntry->c_str()));
        } else {
            GVariantBuilder m;
            g_variant_builder_init(&m, G_VARIANT_TYPE_VARDICT);
            // Metadata always carries a track id, even when every other key is left out.
            g_variant_builder_add(&m, "{sv}", "mpris:trackid", g_variant_new_object_path("/org/zevrun/track/1"));
            if (s.title) g_variant_builder_add(&m, "{sv}", "xesam:title", g_variant_new_string(s.title->c_str()));
            if (!s.artists.empty()) g_variant_builder_add(&m, "{sv}", "xesam:artist", strings(s.artists));
            if (!s.albumArtists.empty()) g_variant_builder_add(&m, "{sv}", "xesam:albumArtist", strings(s.albumArtists));
            if (s.album) g_variant_builder_add(&m, "{sv}", "xesam:album", g_variant_new_string(s.album->c_str()));
            g_variant_builder_add(&b, "{sv}", "PlaybackStatus", g_variant_new_string(s.status.c_str()));
            g_variant_builder_add(&b, "{sv}", "Metadata", g_variant_builder_end(&m));
        }
        return g_variant_builder_end(&b);
    }

    // Properties calls come here: the interfaces have no get_property.
    static void onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* method,
                         GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
        // data is the Player that run registered along with the interface.
        auto* p = static_cast<Player*>(data);
        if (std::string(iface) != "org.freedesktop.DBus.Properties") {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no");
            return;
        }
        // A hung player holds every Properties call, Get and GetAll alike.
        if (p->spec.hang) {
            p->held.push_back(invocation);
            return;
        }
        const gchar* target = nullptr;
        const gchar* name = nullptr;
        if (std::string(method) == "GetAll") {
            // &s borrows the string from params, so nothing needs freeing.
            g_variant_get(params, "(&s)", &target);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a{sv})", properties(p->spec, target)));
            return;
        }
        // Any other method is read as Get: the whole dictionary is built, sunk so that the unref
        // below frees it, and the one name is looked up.
        g_variant_get(params, "(&s&s)", &target, &name);
        GVariant* all = g_variant_ref_sink(properties(p->spec, target));
        // The lookup returns a new reference, or null for a missing key: for example, a Get of
        // DesktopEntry on a spec without one ends in UnknownProperty.
        GVariant* value = g_variant_lookup_value(all, name, nullptr);
        g_variant_unref(all);
        if (value == nullptr) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownProperty", name);
            return;
        }
        // value is not floating, so the reply tuple takes its own reference and ours is dropped
        // afterwards.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        g_variant_unref(value);
    }

    void run(const std::string& address) {
        // As the thread default, this context is where the connections made below dispatch their
        // incoming calls, so onMethod runs on this thread.
        g_main_context_push_thread_default(context_);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {onMethod, nullptr, nullptr, {}};
        for (auto& p : players_) {
            GError* error = nullptr;
            // Connected as a message-bus client, so the connection can request a well-known name
            // below.
            p->bus = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            // The first failure is recorded and stops the loop; later players keep a null bus,
            // which the shutdown code checks.
            if (p->bus == nullptr) {
                problem_ = std::string("connect: ") + error->message;
                g_error_free(error);
                break;
            }
            for (int i = 0; node->interfaces[i] != nullptr; ++i) {
                g_dbus_connection_register_object(p->bus, "/org/mpris/MediaPlayer2", node->interfaces[i], &vtable,
                                                  p.get(), nullptr, nullptr);
            }
            GVariant* reply = g_dbus_connection_call_sync(
                p->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", p->spec.name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
                nullptr, &error);
            // answer stays 0 when the call itself failed, so that failure also counts as not
            // owning the name.
            guint32 answer = 0;
            if (reply != nullptr) {
                g_variant_get(reply, "(u)", &answer);
                g_variant_unref(reply);
            } else {
                g_error_free(error);
            }
            if (answer != 1) {
                problem_ = "could not own " + p->spec.name;
                break;
            }
        }
        g_dbus_node_info_unref(node);
        {
            std::lock_guard lock(mu_);
            ready_ = true;
        }
        cv_.notify_all();
        // Runs until the destructor quits the loop.
        g_main_loop_run(loop_);
        // Held calls are answered before their connection closes, so a waiting client gets an
        // error rather than silence.
        for (auto& p : players_) {
            for (auto* invocation : p->held) {
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "gone");
            }
            if (p->bus != nullptr) {
                g_dbus_connection_close_sync(p->bus, nullptr, nullptr);
                g_object_unref(p->bus);
            }
        }
        // Dispatches whatever is still pending without blocking, so no callback remains queued
        // when the context is released.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
    }

    std::vector<std::unique_ptr<Player>> players_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool ready_ = false;
    std::string problem_;
};

class Mpris : public ::testing::Test {
protected:
    // One daemon serves the whole suite; each test's FakePlayers releases its names by closing its
    // connections.
    static void SetUpTestSuite() { bus_ = new PrivateBus(); }
    static void TearDownTestSuite() {
        delete bus_;
        bus_ = nullptr;
    }
    void SetUp() override {
        // Without a daemon, every Mpris test is skipped instead of failing.
        if (!bus_->Ok()) GTEST_SKIP() << "dbus-daemon could not start (install the dbus-daemon package)";
        system_.SetEnv("DBUS_SESSION_BUS_ADDRESS", bus_->Address());
    }

    // Runs one lookup whose context expires after limit; cancel is kept alive until the lookup
    // returns.
    core::Result<Track> look(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        auto [ctx, cancel] = core::Context::WithTimeout(core::Context(), limit);
        nowplaying::Look l(system_);
        return nowplaying::currentWindowsMedia(ctx, l);
    }

    // Bus names get the MPRIS prefix, and the lookup's source is the part after it unless a
    // desktop entry is given.
    static PlayerSpec player(std::string suffix, std::string status, std::string title, std::vector<std::string> artists) {
        PlayerSpec p;
        p.name = "org.mpris.MediaPlayer2." + suffix;
        p.status = std::move(status);
        p.title = std::move(title);
        p.artists = std::move(artists);
        return p;
    }

    static PrivateBus* bus_;
    testsupport::FakeSystem system_;
};

PrivateBus* Mpris::bus_ = nullptr;

TEST_F(Mpris, PlayerChoice) {
    PlayerSpec withEntry = player("bbb", "Playing", "Song", {"Artist"});
    withEntry.album = "Album";
    withEntry.desktopEntry = "bbb-player";
    PlayerSpec fallback = player("fallback", "Playing", "Song A", {" "});
    fallback.albumArtists = {"Artist B", ""};
    PlayerSpec padded = player("padded", "Playing", "  Song \t", {" One ", "", "Two"});
    padded.album = " Album\n";
    PlayerSpec noArtist = player("noartist", "Playing", "Song", {});
    PlayerSpec noTitle = player("notitle", "Playing", "Song", {"Artist"});
    noTitle.title.reset();

    struct Case {
        const char* name;
        std::vector<PlayerSpec> players;
        std::optional<Track> want;  // nullopt: nothing found
    };
    // Only title, artist, album and source vary here; the other fields stay fixed for MPRIS
    // answers. For example, withEntry reports "bbb-player" as its source, and padded reports
    // "padded".
    auto track = [](std::string title, std::string artist, std::string album, std::string source) {
        return Track{std::move(title), std::move(artist), std::move(album), "", 0, "", std::move(source),
                     "MPRIS media session"};
    };
    // Worked rows: padded's artists " One ", "" and "Two" are trimmed, the empty one is dropped
    // and the rest are joined to "One, Two"; in "several playing", aaa.instance2 sorts first by
    // bus name and wins.
    const Case cases[] = {
        {"paused first, playing second", {player("aaa", "Paused", "Other", {"X"}), withEntry},
         track("Song", "Artist", "Album", "bbb-player")},
        {"album artist stands in for a blank artist", {fallback}, track("Song A", "Artist B", "", "fallback")},
        {"texts trimmed, artists joined", {padded}, track("Song", "One, Two", "Album", "padded")},
        {"blank title passed over", {player("aaa", "Playing", "  ", {"X"}), player("bbb", "Playing", "Next", {"Y"})},
         track("Next", "Y", "", "bbb")},
        {"no artist or no title: nothing", {noArtist, noTitle}, std::nullopt},
        {"stopped and paused: nothing", {player("a", "Stopped", "T", {"A"}), player("b", "Paused", "T", {"A"})},
         std::nullopt},
        {"several playing: bus-name order",
         {player("mmm", "Playing", "M", {"M"}), player("zzz", "Playing", "Z", {"Z"}),
          player("aaa.instance2", "Playing", "A", {"A"}), player("bbb", "Playing", "B", {"B"})},
         track("A", "A", "", "aaa.instance2")},
        {"instance suffix kept without a desktop entry", {player("vlc.instance4242", "Playing", "T", {"A"})},
         track("T", "A", "", "vlc.instance4242")},
        {"the playerctld proxy is passed over", {player("playerctld", "Playing", "T", {"A"})}, std::nullopt},
        {"no player at all", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets fresh players, whose names are gone again before the next case starts.
        FakePlayers players(bus_->Address(), c.players);
        ASSERT_EQ(players.Problem(), "");
        // Asked twice: the same answer both times.
        for (int i = 0; i < 2; ++i) {
            auto got = look();
            if (c.want) {
                ASSERT_TRUE(got) << got.error().Text();
                EXPECT_EQ(*got, *c.want);
            } else {
                ASSERT_FALSE(got);
                EXPECT_TRUE(got.error().Is(nowplaying::errNoActiveSession)) << got.error().Text();
            }
        }
    }
}

// The hung player sorts first, so the lookup must give up on it and go on to bbb.
TEST_F(Mpris, HungPlayerIsPassedOverInTime) {
    PlayerSpec hung = player("aaa.hung", "Playing", "Never", {"Told"});
    hung.hang = true;
    FakePlayers players(bus_->Address(), {hung, player("bbb", "Playing", "Song", {"Artist"}),
                                          player("ccc", "Paused", "Other", {"X"})});
    ASSERT_EQ(players.Problem(), "");

    // The hung player comes first in order, yet the playing one is found,
    // long before a generous limit runs out.
    auto start = Clock::now();
    // The limit is generous here, so a quick answer shows that the hung player is skipped on its
    // own and not by the context running out.
    auto got = look(std::chrono::seconds(30));
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Title, "Song");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));  // ten times the 1 s a step may take

    // A short limit bounds the wait for it too.
    start = Clock::now();
    // With 300 ms the lookup may or may not reach bbb, so only the time taken is required.
    got = look(std::chrono::milliseconds(300));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    if (got) EXPECT_EQ(got->Title, "Song");  // the others answered within the limit
}

// A lone hung player that runs out the limit counts as no active session, not as a timeout error.
TEST_F(Mpris, OnlyAHungPlayer) {
    PlayerSpec hung = player("hung", "Playing", "Never", {"Told"});
    hung.hang = true;
    FakePlayers players(bus_->Address(), {hung});
    ASSERT_EQ(players.Problem(), "");
    const auto start = Clock::now();
    auto got = look(std::chrono::milliseconds(500));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(nowplaying::errNoActiveSession)) << got.error().Text();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

TEST_F(Mpris, WhichBus) {
    FakePlayers players(bus_->Address(), {player("vlc", "Playing", "Song", {"Artist"})});
    ASSERT_EQ(players.Problem(), "");
    testsupport::TempDir elsewhere;
    // A regular file named bus, so the runtime-folder row has a bus path that exists but is not a
    // socket.
    testsupport::WriteFile(elsewhere.Join("bus"), "not a socket");

    struct Case {
        const char* name;
        std::optional<std::string> address;
        std::optional<std::string> runtimeDir;
        const char* want;  // "track", "nothing" or an error's beginning
    };
    // An empty address behaves like a missing one, and a set address is used before
    // XDG_RUNTIME_DIR is looked at.
    const Case cases[] = {
        {"no address, no runtime folder", std::nullopt, std::nullopt, "nothing"},
        {"empty address, no runtime folder", "", std::nullopt, "nothing"},
        {"the runtime folder's bus socket", std::nullopt, bus_->Dir(), "track"},
        {"a runtime folder whose bus is no socket", std::nullopt, elsewhere.Path(), "nothing"},
        {"the address wins over the runtime folder", bus_->Address(), elsewhere.Path(), "track"},
        {"an address nobody listens on", "unix:path=" + elsewhere.Join("nobody"), std::nullopt,
         "connect to D-Bus session bus: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both variables are given for every row, the absent ones as nullopt, before the lookup
        // runs.
        system_.SetEnv("DBUS_SESSION_BUS_ADDRESS", c.address);
        system_.SetEnv("XDG_RUNTIME_DIR", c.runtimeDir);
        auto got = look();
        const std::string want = c.want;
        if (want == "track") {
            ASSERT_TRUE(got) << got.error().Text();
            EXPECT_EQ(got->Title, "Song");
        } else if (want == "nothing") {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().Text(), "no D-Bus session bus");
            EXPECT_TRUE(got.error().Is(nowplaying::errNoActiveSession));
        } else {
            ASSERT_FALSE(got);
            // Only the beginning of the message is fixed; the rest comes from the connection
            // failure.
            EXPECT_EQ(got.error().Text().rfind(want, 0), 0u) << got.error().Text();
            // A bus that is named but cannot be reached is a real error, unlike having no bus at
            // all.
            EXPECT_FALSE(got.error().Is(nowplaying::errNoActiveSession));
        }
    }
}

}  // namespace
