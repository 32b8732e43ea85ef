#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/unicode.h"
#include "nowplaying/media_session_linux.h"
#include "nowplaying/sources.h"
#include "platform/gerror_linux.h"

// Linux's system media sessions: the MPRIS players on the user's session bus.
// Each look opens a private connection of its own, so that looks on several
// threads share nothing, and reads every player at once, so that a player
// that never answers costs the others nothing.
namespace nowplaying {

const char* const kMediaSessionSourceName = "MPRIS media session";

namespace {

constexpr std::string_view kPlayerPrefix = "org.mpris.MediaPlayer2.";
// An activatable proxy that forwards to other players: asking it could start
// it, and it would name a track twice.
constexpr std::string_view kProxyPlayer = "org.mpris.MediaPlayer2.playerctld";
constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";

// The longest a single bus step may wait, within the caller's limit: a
// healthy bus or player answers in milliseconds, and later sources of the
// chain share the caller's time.
constexpr auto kStepLimit = std::chrono::milliseconds(1000);

struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct MainContextUnref {
    void operator()(GMainContext* c) const { g_main_context_unref(c); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;
using CancellablePtr = std::unique_ptr<GCancellable, ObjectUnref>;
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using MainContextPtr = std::unique_ptr<GMainContext, MainContextUnref>;

// How long the next step may wait, in the unit GDBus takes.
int stepTimeoutMs(const core::Context& ctx) {
    auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kStepLimit);
    if (auto remaining = ctx.Remaining()) {
        limit = std::min(limit, std::chrono::duration_cast<std::chrono::milliseconds>(*remaining));
    }
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(limit.count(), 1));
}

// A failed step's cause: the context's error when the context ended (the
// step was cancelled for it), else GLib's.
core::Error stepFailure(const core::Context& ctx, GError* error) {
    if (auto err = ctx.Err()) return *err;
    return core::Error::New(platform::GErrorText(error));
}

std::string trimmed(std::string_view s) { return std::string(core::unicode::TrimSpace(s)); }

// A metadata value that should be a list of texts ("as"); a lone text is
// taken too, as some players send one. Items are trimmed, blanks dropped,
// the rest joined with ", ".
std::string joinedTexts(GVariant* metadata, const char* key) {
    VariantPtr value(g_variant_lookup_value(metadata, key, nullptr));
    if (!value) return {};
    if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) {
        return trimmed(g_variant_get_string(value.get(), nullptr));
    }
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING_ARRAY)) return {};
    std::string joined;
    gsize n = 0;
    const gchar** items = g_variant_get_strv(value.get(), &n);
    for (gsize i = 0; i < n; ++i) {
        std::string item = trimmed(items[i]);
        if (item.empty()) continue;
        if (!joined.empty()) joined += ", ";
        joined += item;
    }
    g_free(items);
    return joined;
}

std::string text(GVariant* dict, const char* key) {
    VariantPtr value(g_variant_lookup_value(dict, key, G_VARIANT_TYPE_STRING));
    return value ? trimmed(g_variant_get_string(value.get(), nullptr)) : std::string();
}

// The track of one player's Player properties ("a{sv}") when it is playing
// and names a title and an artist.
std::optional<Track> playingTrack(GVariant* properties) {
    if (text(properties, "PlaybackStatus") != "Playing") return std::nullopt;
    VariantPtr metadata(g_variant_lookup_value(properties, "Metadata", G_VARIANT_TYPE_VARDICT));
    if (!metadata) return std::nullopt;
    Track track;
    track.Title = text(metadata.get(), "xesam:title");
    track.Artist = joinedTexts(metadata.get(), "xesam:artist");
    if (track.Artist.empty()) track.Artist = joinedTexts(metadata.get(), "xesam:albumArtist");
    track.Album = text(metadata.get(), "xesam:album");
    if (track.Title.empty() || track.Artist.empty()) return std::nullopt;
    track.Detection = "MPRIS media session";
    return track;
}

// One player being read.
struct PlayerRead {
    std::string busName;
    bool answered = false;
    std::optional<Track> track;
};

void onPlayerAnswer(GObject* source, GAsyncResult* result, gpointer data) {
    auto* read = static_cast<PlayerRead*>(data);
    read->answered = true;
    VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
    if (!reply) return;  // no answer in time, no such player any more, or not a player: passed over
    VariantPtr properties(g_variant_get_child_value(reply.get(), 0));
    read->track = playingTrack(properties.get());
}

// The winner among the reads, in order: the first that plays, once every
// read before it has answered. nullopt while that is not known yet.
std::optional<std::size_t> decided(const std::vector<PlayerRead>& reads, bool& allAnswered) {
    allAnswered = true;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        if (!reads[i].answered) {
            allAnswered = false;
            return std::nullopt;
        }
        if (reads[i].track) return i;
    }
    return std::nullopt;
}

// Asks every player for its Player properties at once and returns the
// playing one that comes first in the given order.
std::optional<PlayerRead> firstPlaying(const core::Context& ctx, GDBusConnection* bus, GCancellable* cancellable,
                                       const std::vector<std::string>& players) {
    std::vector<PlayerRead> reads(players.size());
    MainContextPtr loop(g_main_context_new());
    g_main_context_push_thread_default(loop.get());
    const int timeoutMs = stepTimeoutMs(ctx);
    for (std::size_t i = 0; i < players.size(); ++i) {
        reads[i].busName = players[i];
        g_dbus_connection_call(bus, players[i].c_str(), kObjectPath, "org.freedesktop.DBus.Properties", "GetAll",
                               g_variant_new("(s)", "org.mpris.MediaPlayer2.Player"), G_VARIANT_TYPE("(a{sv})"),
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, cancellable, onPlayerAnswer, &reads[i]);
    }
    std::optional<std::size_t> winner;
    bool allAnswered = false;
    while (!(winner = decided(reads, allAnswered)) && !allAnswered) g_main_context_iteration(loop.get(), TRUE);
    // The reads still out refer to `reads`: end them and take their answers
    // (cancelled calls answer at once) before it goes.
    g_cancellable_cancel(cancellable);
    while (std::any_of(reads.begin(), reads.end(), [](const PlayerRead& r) { return !r.answered; })) {
        g_main_context_iteration(loop.get(), TRUE);
    }
    while (g_main_context_iteration(loop.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(loop.get());
    if (!winner) return std::nullopt;
    return std::move(reads[*winner]);
}

// The player's desktop entry name ("vlc"), or "" when it gives none.
std::string desktopEntry(const core::Context& ctx, GDBusConnection* bus, GCancellable* cancellable,
                         const std::string& busName) {
    VariantPtr reply(g_dbus_connection_call_sync(
        bus, busName.c_str(), kObjectPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.mpris.MediaPlayer2", "DesktopEntry"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, stepTimeoutMs(ctx), cancellable, nullptr));
    if (!reply) return {};
    VariantPtr boxed(g_variant_get_child_value(reply.get(), 0));
    VariantPtr value(g_variant_get_variant(boxed.get()));
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return {};
    return trimmed(g_variant_get_string(value.get(), nullptr));
}

}  // namespace

std::optional<std::string> sessionBusAddress(Look& look) {
    if (auto address = look.Sys().Getenv("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) return address;
    auto runtimeDir = look.Sys().Getenv("XDG_RUNTIME_DIR");
    if (!runtimeDir || runtimeDir->empty()) return std::nullopt;
    const std::filesystem::path socket = std::filesystem::path(*runtimeDir) / "bus";
    std::error_code ec;
    if (std::filesystem::status(socket, ec).type() != std::filesystem::file_type::socket) return std::nullopt;
    gchar* escaped = g_dbus_address_escape_value(socket.c_str());
    std::string address = std::string("unix:path=") + escaped;
    g_free(escaped);
    return address;
}

core::Result<GDBusConnection*> connectSessionBus(const core::Context& ctx, const std::string& address) {
    // The connection's set-up has no time limit of its own: bound it.
    auto [stepCtx, stepCancel] = core::Context::WithTimeout(ctx, kStepLimit);
    CancellablePtr connecting(g_cancellable_new());
    core::Subscription onStepDone = stepCtx.OnDone([c = connecting.get()] { g_cancellable_cancel(c); });
    GError* raw = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, connecting.get(), &raw);
    ErrorPtr error(raw);
    if (!bus) return core::FailWrap("connect to D-Bus session bus", stepFailure(stepCtx, error.get()));
    return bus;
}

core::Result<Track> currentWindowsMedia(const core::Context& ctx, Look& look) {
    const auto address = sessionBusAddress(look);
    if (!address) return std::unexpected(nothingFound("no D-Bus session bus"));

    // Every bus step below ends when the caller's context does.
    CancellablePtr cancellable(g_cancellable_new());
    core::Subscription onDone = ctx.OnDone([c = cancellable.get()] { g_cancellable_cancel(c); });

    auto connected = connectSessionBus(ctx, *address);
    if (!connected) return std::unexpected(connected.error());
    ConnectionPtr bus(*connected);
    GError* raw = nullptr;
    struct Closer {
        GDBusConnection* bus;
        ~Closer() { g_dbus_connection_close_sync(bus, nullptr, nullptr); }
    } closer{bus.get()};

    raw = nullptr;
    VariantPtr names(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                                                 G_DBUS_CALL_FLAGS_NONE, stepTimeoutMs(ctx), cancellable.get(), &raw));
    ErrorPtr listError(raw);
    if (!names) return core::FailWrap("list MPRIS players", stepFailure(ctx, listError.get()));

    std::vector<std::string> players;
    {
        VariantPtr list(g_variant_get_child_value(names.get(), 0));
        gsize n = 0;
        const gchar** items = g_variant_get_strv(list.get(), &n);
        for (gsize i = 0; i < n; ++i) {
            std::string_view name = items[i];
            if (name.size() > kPlayerPrefix.size() && name.starts_with(kPlayerPrefix) && name != kProxyPlayer) {
                players.emplace_back(name);
            }
        }
        g_free(items);
    }
    if (players.empty()) return std::unexpected(nothingFound("no MPRIS player on the session bus"));
    // The bus lists names in no particular order; sorting makes the choice
    // between two playing players the same at every look.
    std::sort(players.begin(), players.end());

    // The reads share a cancellable of their own, ended once a winner is
    // known; the context still ends them through the outer one.
    CancellablePtr reads(g_cancellable_new());
    core::Subscription onReadsDone = ctx.OnDone([c = reads.get()] { g_cancellable_cancel(c); });
    auto playing = firstPlaying(ctx, bus.get(), reads.get(), players);
    if (!playing) return std::unexpected(nothingFound("no MPRIS player is playing a track with a title and an artist"));

    Track track = std::move(*playing->track);
    track.Source = desktopEntry(ctx, bus.get(), cancellable.get(), playing->busName);
    if (track.Source.empty()) track.Source = playing->busName.substr(kPlayerPrefix.size());
    return track;
}

}  // namespace nowplaying
