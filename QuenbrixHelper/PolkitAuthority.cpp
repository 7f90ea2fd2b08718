/*
 * Asks polkit over the system bus whether a peer process may do kManageSystemAction, and maps the
 * answer to granted, dismissed, denied or unavailable. check reads the peer's start time, opens a
 * private bus connection for that one call and sends CheckAuthorization with user interaction
 * allowed. The pidfd, when present, is checked both before asking and after the answer, so a pid
 * taken over by another process is denied. Any failure to reach or call the bus gives unavailable.
 */
#include "QuenbrixHelper/PolkitAuthority.h"

#include <gio/gio.h>

#include <memory>

namespace qb::helperd {
namespace {

// Deleters for the GLib objects used below. A connection is closed before its reference is
// dropped, so each private connection ends with the check that made it.
struct Unref {
    void operator()(GDBusConnection* connection) const {
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
    void operator()(GVariant* value) const { g_variant_unref(value); }
    void operator()(GError* error) const { g_error_free(error); }
    void operator()(gchar* text) const { g_free(text); }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref>;

constexpr guint32 kAllowUserInteraction = 1;

// Pid and start time together let polkit tell this process from a later one with the same pid. The
// floating result is consumed by the @ format of g_variant_new in check.
GVariant* subjectOf(const PeerProcess& peer, std::uint64_t startTime) {
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&details, "{sv}", "pid",
                          g_variant_new_uint32(static_cast<guint32>(peer.pid)));
    g_variant_builder_add(&details, "{sv}", "start-time", g_variant_new_uint64(startTime));
    g_variant_builder_add(&details, "{sv}", "uid",
                          g_variant_new_int32(static_cast<gint32>(peer.uid)));
    return g_variant_new("(sa{sv})", "unix-process", &details);
}

}  // namespace

PolkitAuthority::PolkitAuthority(std::chrono::milliseconds limit) : limit_(limit) {}

Authorization PolkitAuthority::check(const PeerProcess& peer) {
    const auto startTime = processStartTime(peer.pid);
    // Read the start time, then make sure the pid still names the peer: a
    // process that exited and left its pid to another is never asked about.
    if (!startTime || (peer.pidfd >= 0 && !pidfdNames(peer.pidfd, peer.pid))) {
        return Authorization::denied;
    }
    GError* raw = nullptr;
    // A private connection is built from the address instead of the shared bus singleton. Errors
    // are handed to `error` to be freed, and a null result is reported as unavailable.
    Owned<gchar> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw));
    Owned<GError> error(raw);
    if (!address) return Authorization::unavailable;
    raw = nullptr;
    Owned<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    error.reset(raw);
    if (!bus) return Authorization::unavailable;

    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE("a{ss}"));
    GVariant* arguments = g_variant_new("(@(sa{sv})sa{ss}us)", subjectOf(peer, *startTime),
                                        kManageSystemAction, &details, kAllowUserInteraction, "");
    raw = nullptr;
    // The call is bounded by limit_ in milliseconds. The expected reply type makes GDBus fail a
    // reply of any other shape, and a null reply is reported as unavailable.
    Owned<GVariant> reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
        "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization", arguments,
        G_VARIANT_TYPE("((bba{ss}))"), G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(limit_.count()),
        nullptr, &raw));
    error.reset(raw);
    if (!reply) return Authorization::unavailable;
    gboolean authorized = FALSE;
    gboolean challenge = FALSE;
    GVariant* rawDetails = nullptr;
    // The @a{ss} format returns a new reference to the details dictionary, which answerDetails
    // releases.
    g_variant_get(reply.get(), "((bb@a{ss}))", &authorized, &challenge, &rawDetails);
    Owned<GVariant> answerDetails(rawDetails);
    // The answer must still be about the process that asked.
    if (peer.pidfd >= 0 && !pidfdNames(peer.pidfd, peer.pid)) return Authorization::denied;
    if (authorized) return Authorization::granted;
    // polkit marks an answer the user gave by closing its prompt.
    const gchar* dismissed = nullptr;
    if (answerDetails &&
        g_variant_lookup(answerDetails.get(), "polkit.dismissed", "&s", &dismissed) &&
        g_strcmp0(dismissed, "true") == 0) {
        return Authorization::dismissed;
    }
    return Authorization::denied;
}

}  // namespace qb::helperd
