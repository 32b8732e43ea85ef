#include <gio/gio.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "nowplaying/media_session_linux.h"
#include "nowplaying/sources.h"
#include "platform/gerror_linux.h"

// Hearing the MPRIS players: one connection to the session bus for as long as
// the watcher runs, subscribed to the players' property changes and to
// players appearing and leaving, served by a thread of its own that sleeps
// in its main context until the bus has something.
namespace nowplaying {

namespace {

// A bus that cannot be reached is tried again at a Refresh at most this
// often: connecting costs a round trip or a timeout.
constexpr auto kBusRetry = std::chrono::seconds(3);

// One connection, its two subscriptions and the thread that hears them.
class BusSubscription {
public:
    BusSubscription(GDBusConnection* bus, Notify notify) : bus_(bus), notify_(std::move(notify)) {
        context_ = g_main_context_new();
        // Signals are delivered in the main context that was the thread's
        // default when they were subscribed to: the thread's own.
        g_main_context_push_thread_default(context_);
        properties_ = g_dbus_connection_signal_subscribe(
            bus_, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", "/org/mpris/MediaPlayer2",
            "org.mpris.MediaPlayer2.Player", G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr);
        owners_ = g_dbus_connection_signal_subscribe(bus_, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                     "NameOwnerChanged", "/org/freedesktop/DBus",
                                                     "org.mpris.MediaPlayer2",
                                                     G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, onSignal, this, nullptr);
        g_main_context_pop_thread_default(context_);
        thread_ = std::thread([this] {
            while (!stop_.load()) g_main_context_iteration(context_, TRUE);
        });
    }
    ~BusSubscription() {
        stop_.store(true);
        g_main_context_wakeup(context_);
        thread_.join();
        // Nothing iterates the context any more: whatever was still queued
        // for it is never delivered.
        g_dbus_connection_signal_unsubscribe(bus_, properties_);
        g_dbus_connection_signal_unsubscribe(bus_, owners_);
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
        // The unsubscriptions' clean-ups are queued to the context.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_unref(context_);
    }
    BusSubscription(const BusSubscription&) = delete;
    BusSubscription& operator=(const BusSubscription&) = delete;

    bool Alive() const { return !g_dbus_connection_is_closed(bus_); }

private:
    static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                         gpointer self) {
        static_cast<BusSubscription*>(self)->notify_();
    }

    GDBusConnection* bus_;
    Notify notify_;
    GMainContext* context_ = nullptr;
    guint properties_ = 0;
    guint owners_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class MprisListener final : public ChangeListener {
public:
    explicit MprisListener(Notify notify) : notify_(std::move(notify)) {}

    core::Status Refresh(const core::Context& ctx, Look& look) override {
        auto address = sessionBusAddress(look);
        if (!address) {
            subscription_.reset();
            return core::Fail("no D-Bus session bus");
        }
        if (subscription_ && address_ == *address) {
            if (subscription_->Alive()) return {};
            why_ = "the D-Bus session bus closed the connection";
        }
        const auto now = core::Clock::now();
        if (address_ == *address && lastTry_ && now - *lastTry_ < kBusRetry) return core::Fail(why_);
        subscription_.reset();
        address_ = *address;
        lastTry_ = now;
        auto bus = connectSessionBus(ctx, address_);
        if (!bus) {
            why_ = bus.error().Text();
            return core::Fail(why_);
        }
        subscription_ = std::make_unique<BusSubscription>(*bus, notify_);
        // The bus handles a connection's messages in order: once it answers
        // this, the subscriptions are in place and no change is missed.
        GCancellable* cancellable = g_cancellable_new();
        GError* raw = nullptr;
        GVariant* reply = nullptr;
        {
            core::Subscription onDone = ctx.OnDone([cancellable] { g_cancellable_cancel(cancellable); });
            reply = g_dbus_connection_call_sync(*bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NONE, 1000, cancellable, &raw);
        }
        g_object_unref(cancellable);
        if (!reply) {
            why_ = "subscribe to MPRIS changes: " + platform::GErrorText(raw);
            g_error_free(raw);
            subscription_.reset();
            return core::Fail(why_);
        }
        g_variant_unref(reply);
        return {};
    }

private:
    Notify notify_;
    std::unique_ptr<BusSubscription> subscription_;
    std::string address_;
    std::optional<core::Clock::time_point> lastTry_;
    std::string why_;
};

}  // namespace

std::unique_ptr<ChangeListener> listenWindowsMedia(Notify notify) {
    return std::make_unique<MprisListener>(std::move(notify));
}

}  // namespace nowplaying
