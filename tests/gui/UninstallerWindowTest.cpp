// The native uninstaller window on a virtual display, driven as a user would:
// type a search, pick an app, press Move to Trash while a removal is asked for.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>

#include "support/Fakes.h"
#include "support/TempDir.h"
#include "uninstaller/UninstallerActions.h"
#include "uninstaller/gtk/UninstallerWindow.h"

namespace qb::test {
namespace {

// No app counts as running and none agrees to quit, so a removal never waits on a running app.
class NothingRuns final : public RunningApps {
  public:
    bool isRunning(const AppInfo&) override { return false; }
    bool askToQuit(const AppInfo&) override { return false; }
};

// Dispatches every pending GTK event without blocking, then returns.
void pump() {
    while (gtk_events_pending()) gtk_main_iteration();
}

// Runs the GTK loop until `done` holds or two seconds pass.
template <typename Done>
bool pumpUntil(Done done) {
    // When nothing is pending it sleeps 10 ms so background work can post, and it returns the
    // final check so callers can assert on it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        if (!gtk_events_pending()) g_usleep(10000);
        pump();
    }
    return done();
}

std::string text(GtkLabel* label) {
    return gtk_label_get_text(label);
}

int rowCount(GtkTreeView* list) {
    return gtk_tree_model_iter_n_children(gtk_tree_view_get_model(list), nullptr);
}

// Saves the window as "<name>.png" only when the artifacts variable names a folder; first about
// 200 ms of pumping, 20 rounds of 10 ms, let it repaint.
void snapshot(GtkWindow* window, const char* name) {
    const char* folder = std::getenv("QUENBRIX_ARTIFACTS");
    if (!folder) return;
    // Let the window draw what it shows now before reading its pixels.
    for (int i = 0; i < 20; ++i) {
        g_usleep(10000);
        pump();
    }
    auto* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(gdkWindow, 0, 0, gdk_window_get_width(gdkWindow),
                                                   gdk_window_get_height(gdkWindow));
    // If the pixels can't be read, nothing is saved.
    if (!pixels) return;
    g_mkdir_with_parents(folder, 0755);
    gdk_pixbuf_save(pixels, (std::string(folder) + "/" + name + ".png").c_str(), "png", nullptr,
                    nullptr);
    g_object_unref(pixels);
}

TEST(UninstallerWindow, ShowsTheModelAndForwardsWhatTheUserDoes) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    TempDir dir;
    // One desktop entry plus one AppImage make the two installed apps; the notes config folder is
    // Notes' single data item.
    dir.write("home/.local/share/applications/notes.desktop",
              "[Desktop Entry]\nType=Application\nName=Notes\nExec=notes\n");
    dir.write("home/Applications/Shot.AppImage", "x");
    dir.makeFolder("home/.config/notes");
    UninstallerEnvironment env;
    env.inventory.home = dir / "home";
    env.inventory.appImages = dir / "home/Applications";
    env.inventory.entries = {{dir / "home/.local/share/applications", InventoryRoots::Kind::user}};
    env.data = productDataRoots(dir / "home");
    env.running = std::make_shared<NothingRuns>();
    // Every item measures 1000 bytes, which shows as "1 KB"; sleep does nothing, so waits in the
    // removal cost no time.
    env.itemSize = [](const std::string&) { return std::int64_t{1000}; };
    env.sleep = [](std::chrono::milliseconds) {};

    UninstallerWindow window;
    // The window only shows what the uninstaller actions present, so the "uninstall" command below
    // is what opens it.
    World world(dir / "home", [&](PageBridge& b) {
        registerUninstallerActions(
            b, [&](const auto& model) { window.present(model); }, env);
    });
    world.trash.folder = dir.makeFolder("trash");
    world.send({{"cmd", "maint"}, {"job", "uninstall"}});
    const auto w = window.widgets();
    pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(w.window)); });

    EXPECT_STREQ(gtk_window_get_title(w.window), "Uninstall an App");
    EXPECT_STREQ(gtk_entry_get_placeholder_text(w.search), "Search by name or app ID");
    EXPECT_EQ(text(w.listHead), "INSTALLED APPS · 2");
    EXPECT_EQ(rowCount(w.list), 2);
    EXPECT_EQ(text(w.detailTitle), "Select an app");
    EXPECT_STREQ(gtk_button_get_label(w.close), "Close");
    EXPECT_STREQ(gtk_button_get_label(w.move), "Move to Trash");
    // Move to Trash stays disabled until an app is selected.
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(w.move)));

    // "NOTES" in capitals still matches "Notes", so matching ignores case; the header then counts
    // 1 match of 2 apps.
    gtk_entry_set_text(w.search, "NOTES");
    ASSERT_TRUE(pumpUntil([&] { return text(w.listHead) == "MATCHES · 1 OF 2"; }))
        << text(w.listHead);
    EXPECT_EQ(rowCount(w.list), 1);

    // Selecting the first row starts size measuring; draining the queues and pumping brings the
    // measured sizes into the detail labels.
    gtk_tree_selection_select_path(gtk_tree_view_get_selection(w.list), gtk_tree_path_new_first());
    world.queues.drain();  // the sizes are measured off the main thread
    pump();
    EXPECT_EQ(text(w.detailTitle), "Notes");
    EXPECT_EQ(text(w.detailInfo), "App 1 KB  ·  1 data item 1 KB");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(w.dataCheck)),
                 "Also remove app data & settings (1 item · 1 KB)");
    EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(w.dataCheck)));
    EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(w.move)));
    snapshot(w.window, "uninstaller-window");

    gtk_button_clicked(w.move);
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(w.move)));  // no second press during a run
    world.queues.drain();  // the confirmation: unscripted, so Return pressed Cancel
    pump();
    ASSERT_EQ(world.alerts.shown.size(), 1u);
    EXPECT_EQ(world.alerts.shown[0].message, "Move “Notes” to the Trash?");
    // The cancelled confirmation showed exactly one alert and re-enabled the button.
    EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(w.move)));

    // With app data included and the alert answered 0, the first button, both the app and its data
    // item go to the trash, and the filtered list drops to 0 of 1.
    gtk_toggle_button_set_active(w.dataCheck, TRUE);
    world.alerts.answers = {0};
    gtk_button_clicked(w.move);
    world.queues.drain();
    pump();
    EXPECT_EQ(world.trash.trashed.size(), 2u);
    EXPECT_EQ(text(w.listHead), "MATCHES · 0 OF 1");

    // Close only hides the window, so its widgets can still be read.
    gtk_button_clicked(w.close);
    pump();
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w.window)));
}

}  // namespace
}  // namespace qb::test
