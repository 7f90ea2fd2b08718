// The real GTK alerts on a virtual display: keys pressed in the dialog decide
// which button counts as pressed. Return must never act.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/linux/gtk/GtkPlatform.h"

namespace qb {
namespace {

// The key to press in the alert, and whether it has gone out; askWhilePressing reads `sent` to
// know whether the timer is still installed.
struct KeyPress {
    guint key;
    bool sent = false;
};

// Builds a key event aimed at the window's GdkWindow and dispatches it straight through
// gtk_main_do_event; the window reference taken here is the one gdk_event_free drops.
void sendKey(GtkWidget* window, guint key, GdkEventType type) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = key;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // Fills in a hardware keycode from the keymap's first entry for the keyval, so handlers that
    // look at keycodes see a real key; with no entry it stays zero.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                          key, &keys, &count) &&
        count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    }
    g_free(keys);
    gdk_event_set_device(
        event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

// Presses `key` in the alert once it is on screen.
gboolean pressInAlert(gpointer data) {
    auto* press = static_cast<KeyPress*>(data);
    // Polled every 100 ms: only a message dialog that is already mapped gets the press and
    // release, so a tick before the alert appears just tries again.
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it; it = it->next) {
        if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_mapped(GTK_WIDGET(it->data))) {
            sendKey(GTK_WIDGET(it->data), press->key, GDK_KEY_PRESS);
            sendKey(GTK_WIDGET(it->data), press->key, GDK_KEY_RELEASE);
            press->sent = true;
            g_list_free(windows);
            return G_SOURCE_REMOVE;
        }
    }
    g_list_free(windows);
    return G_SOURCE_CONTINUE;
}

class GtkAlertsTest : public ::testing::Test {
  protected:
    // Without a display gtk_init_check fails, and the whole suite stops here.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

    // The timeout can only fire while ask is running the dialog, so the keys land in the open
    // alert.
    int askWhilePressing(guint key) {
        GtkQueues queues;
        GtkAlerts alerts(queues);
        KeyPress press{key};
        const guint source = g_timeout_add(100, pressInAlert, &press);
        const int answer = alerts.ask({AlertStyle::warning,
                                       "Move 8 MB to the Trash?",
                                       "• Caches — 8 MB",
                                       {"Clean", "Cancel"}});
        // If the key never went out, the source is still live and points at `press` on this stack,
        // so it must go; after a send it removed itself already.
        if (!press.sent) g_source_remove(source);
        return answer;
    }
};

// With buttons {"Clean", "Cancel"}, index 1 is Cancel: Return and keypad Enter must both give 1,
// never 0.
TEST_F(GtkAlertsTest, ReturnPressesCancelNeverTheAction) {
    EXPECT_EQ(askWhilePressing(GDK_KEY_Return), 1);
    EXPECT_EQ(askWhilePressing(GDK_KEY_KP_Enter), 1);
}

TEST_F(GtkAlertsTest, EscapeCancelsToo) {
    EXPECT_EQ(askWhilePressing(GDK_KEY_Escape), 1);
}

}  // namespace
}  // namespace qb
