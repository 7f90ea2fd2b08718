// The file previewer and the file manager are asked over the session bus of
// the test (dbus-run-session). A stand-in previewer runs on its own thread and
// holds each call until it has seen the window's main loop go on meanwhile: a
// call that waited for its reply on the main loop would freeze the window while
// a slow previewer starts.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/linux/gtk/GtkPlatform.h"

namespace qb {
namespace {

constexpr const char* kIntrospection =
    "<node><interface name='org.gnome.NautilusPreviewer'>"
    "<method name='ShowFile'><arg type='s' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='b' direction='in'/></method></interface></node>";

// Counts the window's main loop turns, so the previewer can tell it went on.
std::atomic<int> mainLoopTurns{0};

class StandInPreviewer {
  public:
    StandInPreviewer() : thread_([this] { serve(); }) {
        while (!ready_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~StandInPreviewer() {
        g_main_loop_quit(loop_);
        thread_.join();
    }

    std::atomic<bool> called{false};
    std::atomic<bool> windowWentOn{false};
    std::string uri;

  private:
    void serve() {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable{
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
                static_cast<StandInPreviewer*>(self)->showFile(parameters, invocation);
            },
            nullptr,
            nullptr,
            {}};
        g_dbus_connection_register_object(bus, "/org/gnome/NautilusPreviewer", node->interfaces[0],
                                          &vtable, this, nullptr, nullptr);
        GVariant* owned = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.gnome.NautilusPreviewer", 4u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (owned) g_variant_unref(owned);
        ready_ = true;
        g_main_loop_run(loop_);
        g_dbus_node_info_unref(node);
        g_object_unref(bus);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // Holds the call for at most two seconds, less than the caller's limit.
    void showFile(GVariant* parameters, GDBusMethodInvocation* invocation) {
        const gchar* text = nullptr;
        g_variant_get_child(parameters, 0, "&s", &text);
        uri = text;
        called = true;
        const int seen = mainLoopTurns.load();
        for (int waited = 0; waited < 200 && !windowWentOn; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            windowWentOn = mainLoopTurns.load() > seen + 3;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    GMainLoop* loop_ = nullptr;
    std::atomic<bool> ready_{false};
    std::thread thread_;
};

TEST(GtkSessionServices, TheFilePreviewerIsAskedWhileTheWindowGoesOn) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    StandInPreviewer previewer;
    GtkQueues queues;
    GtkDesktop desktop(queues);
    const guint ticker = g_timeout_add(
        5,
        [](gpointer) -> gboolean {
            ++mainLoopTurns;
            return G_SOURCE_CONTINUE;
        },
        nullptr);

    desktop.preview("/home/ann/Photos/trip (1).jpg");
    for (int turns = 0; turns < 2000 && !previewer.windowWentOn; ++turns) {
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(ticker);

    EXPECT_TRUE(previewer.called);
    EXPECT_EQ(previewer.uri, "file:///home/ann/Photos/trip%20(1).jpg");
    EXPECT_TRUE(previewer.windowWentOn);
}

}  // namespace
}  // namespace qb
