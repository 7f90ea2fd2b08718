/*
 * Builds the GTK window that hosts the app's page in a WebKit view and connects it to the rest of
 * the app. The page is served from a custom scheme through serveSchemeUrl. Its messages arrive on
 * the "kw2Tidy" handler and go to the PageBridge, and answers return through evaluateScript.
 * Around the view sit a header-bar menu, a tray status item with its own menu, the preferences and
 * shortcuts dialogs, toasts in an overlay, and a dark or light setting that follows the desktop.
 * buildMainWindow must run first; it restores the window frame, which is saved again on close and
 * on quit.
 */
#include "shell/MainWindow.h"

#include "shared/HelperPaths.h"
#include "shell/Preferences.h"
#include "shell/QuenbrixScheme.h"

namespace qb {
namespace {

// restoreFrame also refuses a saved frame smaller than the two minimums.
constexpr int kWidth = 1200, kHeight = 800, kMinWidth = 720, kMinHeight = 520;

// The toast's look: white 0.0 at alpha 0.82, radius 11, 12 pt medium white text.
constexpr const char* kToastStyle =
    ".quenbrix-toast { background-color: rgba(0, 0, 0, 0.82); border-radius: 11px; "
    "padding: 8px 16px; }"
    ".quenbrix-toast label { color: #ffffff; font-size: 12px; font-weight: 500; }";

// Fades a widget's opacity to `target` over `seconds`, frame by frame.
struct Fade {
    double from;
    double target;
    // Zero until the first tick, which records its frame time as the start.
    gint64 start = 0;
    // In microseconds, the frame clock's unit.
    gint64 duration;
};

// Interpolates linearly. Fading from 0 to 1 over 0.2 s (200000 µs), a tick 100000 µs after the
// start sets opacity 0.5. At t = 1 the callback removes itself, which runs the destroy notify that
// deletes the Fade.
gboolean fadeStep(GtkWidget* widget, GdkFrameClock* clock, gpointer data) {
    auto* fade = static_cast<Fade*>(data);
    const gint64 now = gdk_frame_clock_get_frame_time(clock);
    if (fade->start == 0) fade->start = now;
    const double t = std::min(1.0, double(now - fade->start) / double(fade->duration));
    gtk_widget_set_opacity(widget, fade->from + (fade->target - fade->from) * t);
    return t < 1.0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// Starts from the widget's current opacity, so a fade-out begun during a fade-in carries on from
// where it stands. The Fade lives on the heap and belongs to the tick callback.
void animateOpacity(GtkWidget* widget, double target, double seconds) {
    auto* fade = new Fade{gtk_widget_get_opacity(widget), target, 0,
                          static_cast<gint64>(seconds * G_USEC_PER_SEC)};
    gtk_widget_add_tick_callback(widget, fadeStep, fade,
                                 [](gpointer data) { delete static_cast<Fade*>(data); });
}

// The swapped connection passes data as the callback's first argument, which is why the lambdas
// here take a MainWindow*. The shortcut is bound only when both a group and a key are given, with
// Ctrl as the default modifier.
void addItem(GtkWidget* menu, const char* label, GCallback action, gpointer data,
             GtkAccelGroup* accelerators = nullptr, guint key = 0,
             GdkModifierType modifiers = GDK_CONTROL_MASK) {
    GtkWidget* item = gtk_menu_item_new_with_label(label);
    g_signal_connect_swapped(item, "activate", action, data);
    if (accelerators && key) {
        gtk_widget_add_accelerator(item, "activate", accelerators, key, modifiers,
                                   GTK_ACCEL_VISIBLE);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

void addSeparator(GtkWidget* menu) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
}

// The system's dark/light choice: the desktop's colour-scheme setting when the
// desktop has one, else a GTK theme whose name says dark.
bool systemPrefersDark(GSettings* interface) {
    // "prefer-dark" decides at once; any other value, such as "default", falls through to the
    // theme name. The name test is case-sensitive: "Adwaita-dark" counts, but a name containing
    // only "Dark" does not.
    if (interface) {
        char* scheme = g_settings_get_string(interface, "color-scheme");
        const bool dark = scheme && std::string_view(scheme) == "prefer-dark";
        g_free(scheme);
        if (dark) return true;
    }
    char* theme = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme, nullptr);
    const bool dark = theme && std::string_view(theme).find("dark") != std::string_view::npos;
    g_free(theme);
    return dark;
}

// The schema and its key are looked up first because g_settings_new aborts on an unknown schema.
// Desktops without the schema, or without color-scheme, get nullptr, and appearance then rests on
// the theme name alone.
GSettings* desktopInterfaceSettings() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return nullptr;
    GSettingsSchema* schema =
        g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (!schema) return nullptr;
    const bool hasKey = g_settings_schema_has_key(schema, "color-scheme");
    g_settings_schema_unref(schema);
    return hasKey ? g_settings_new("org.gnome.desktop.interface") : nullptr;
}

}  // namespace

MainWindow::MainWindow(Services& services, GtkAlerts& alerts, GtkDesktop& desktop)
    : services_(services), alerts_(alerts), desktop_(desktop) {
    // Both handlers capture this, so they must not be called once this object is gone.
    tidyBridge_ = PageBridge::create(services_, *this);
    desktop_.setToastHandler([this](const std::string& message) { toast(message); });
    desktop_.setTerminateHandler([this] { quit(); });
}

// The weak pointer is taken off so that a later finalization of the view does not write into this
// destroyed object's web_.
MainWindow::~MainWindow() {
    if (toastDismissWork_) g_source_remove(toastDismissWork_);
    if (appearanceObs_) g_object_unref(appearanceObs_);
    if (web_) g_object_remove_weak_pointer(G_OBJECT(web_), reinterpret_cast<gpointer*>(&web_));
}

void MainWindow::buildMainWindow() {
    // A second call does nothing.
    if (window_) return;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "Quenbrix");
    gtk_window_set_default_size(GTK_WINDOW(window_), kWidth, kHeight);
    GdkGeometry minimum{};
    minimum.min_width = kMinWidth;
    minimum.min_height = kMinHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &minimum, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    const std::string icon = services_.resources + "/quenbrix.png";
    gtk_window_set_icon_from_file(GTK_WINDOW(window_), icon.c_str(), nullptr);
    // Runs after the default size is set, so a saved frame overrides it.
    restoreFrame();
    alerts_.setParent(GTK_WINDOW(window_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);

    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kToastStyle, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen keeps its own reference to the provider, so this one can be dropped; the toast
    // class then applies to any widget on the screen.
    g_object_unref(css);

    // web_ must exist before it goes into the overlay below; the overlay is what toast later draws
    // over.
    buildWebView();
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_window_set_titlebar(GTK_WINDOW(window_), buildHeaderBar());
    overlay_ = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(web_));
    gtk_box_pack_start(GTK_BOX(column), overlay_, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), column);

    appearanceObs_ = desktopInterfaceSettings();
    if (appearanceObs_) {
        g_signal_connect_swapped(
            appearanceObs_, "changed::color-scheme",
            G_CALLBACK(+[](MainWindow* mainWindow) { mainWindow->applyAppearance(); }), this);
    }
    // Applied once now for the current setting; the signal above only covers later changes.
    applyAppearance();

    webkit_web_view_load_uri(web_, kStartAddress);
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
    // The taskbar entry is skipped when the preference says the app should live in the tray only.
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), !prefs::dockVisible(services_.defaults));
    buildStatusItem();
}

void MainWindow::buildWebView() {
    WebKitWebContext* context = webkit_web_context_new();
    // The scheme is registered on this fresh context before the view exists, and marked secure and
    // CORS-enabled in the context's security manager.
    webkit_web_context_register_uri_scheme(context, kSchemeName, onSchemeRequest, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kSchemeName);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kSchemeName);
    // Automation is allowed only when automation_ was set beforehand.
    if (automation_) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted), this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The page posts through window.webkit.messageHandlers.kw2Tidy, and each message reaches
    // onScriptMessage.
    g_signal_connect(content, "script-message-received::kw2Tidy", G_CALLBACK(onScriptMessage),
                     this);
    webkit_user_content_manager_register_script_message_handler(content, "kw2Tidy");

    web_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                     "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
    // The view now holds the context and the content manager, so these references can go.
    g_object_unref(context);
    g_object_unref(content);
    // The weak pointer sets web_ to nullptr when the view is finalized; evaluateScript and the
    // destructor rely on that.
    g_object_add_weak_pointer(G_OBJECT(web_), reinterpret_cast<gpointer*>(&web_));
    WebKitSettings* settings = webkit_web_view_get_settings(web_);
    webkit_settings_set_enable_developer_extras(
        settings, inspectorAllowed_ || prefs::devtools(services_.defaults));
    // No user data is passed, because the handler only looks at the requested URI.
    g_signal_connect(web_, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
}

GtkWidget* MainWindow::buildHeaderBar() {
    GtkAccelGroup* keys = gtk_accel_group_new();
    // Attached to the window, so Ctrl+Q, Ctrl+, and Ctrl+? work without opening the menu.
    gtk_window_add_accel_group(GTK_WINDOW(window_), keys);
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_title(GTK_HEADER_BAR(bar), "Quenbrix");
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    gtk_widget_set_name(bar, "quenbrix-header");

    // The primary menu, as GNOME applications have it; no item hides or zooms
    // the window (the window manager's own buttons do that).
    GtkWidget* menu = gtk_menu_new();
    addItem(menu, "Preferences",
            G_CALLBACK(+[](MainWindow* mainWindow) { mainWindow->showPreferences(); }), this, keys,
            GDK_KEY_comma);
    addItem(menu, "Keyboard Shortcuts",
            G_CALLBACK(+[](MainWindow* mainWindow) { mainWindow->showShortcuts(); }), this, keys,
            GDK_KEY_question);
    addItem(menu, "About Quenbrix",
            G_CALLBACK(+[](MainWindow* mainWindow) { mainWindow->showAbout(); }), this);
    addSeparator(menu);
    addItem(menu, "Quit", G_CALLBACK(+[](MainWindow* mainWindow) { mainWindow->quit(); }), this,
            keys, GDK_KEY_q);
    gtk_widget_show_all(menu);
    // Kept so takeSnapshot can read the item labels.
    primaryMenu_ = menu;

    GtkWidget* button = gtk_menu_button_new();
    gtk_widget_set_name(button, "quenbrix-primary-menu");
    gtk_widget_set_tooltip_text(button, "Main Menu");
    gtk_button_set_image(GTK_BUTTON(button),
                         gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
    gtk_menu_button_set_popup(GTK_MENU_BUTTON(button), menu);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), button);
    return bar;
}

void MainWindow::showPreferences() {
    // Modal, with no response buttons. Each check box writes its preference as soon as it is
    // toggled, and gtk_dialog_run returns when the dialog is closed.
    GtkWidget* dialog = gtk_dialog_new_with_buttons(
        "Preferences", window_ ? GTK_WINDOW(window_) : nullptr,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT |
                                    GTK_DIALOG_USE_HEADER_BAR),
        nullptr, nullptr);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(box), 18);
    GtkWidget* trash =
        gtk_check_button_new_with_label("Clean to the Trash (recoverable) by default");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(trash), prefs::trashAll(services_.defaults));
    g_signal_connect(trash, "toggled",
                     G_CALLBACK(+[](GtkToggleButton* self, MainWindow* mainWindow) {
                         mainWindow->services_.defaults.setBool(prefs::kTrashAll,
                                                                gtk_toggle_button_get_active(self));
                     }),
                     this);
    GtkWidget* taskbar = gtk_check_button_new_with_label("Show in the taskbar and the tray");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(taskbar),
                                 prefs::dockVisible(services_.defaults));
    // toggleDockVisible flips the stored value rather than reading this check box.
    g_signal_connect_swapped(
        taskbar, "toggled",
        G_CALLBACK(+[](MainWindow* mainWindow) { mainWindow->toggleDockVisible(); }), this);
    gtk_box_pack_start(GTK_BOX(box), trash, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), taskbar, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box);
    gtk_widget_show_all(dialog);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

void MainWindow::showShortcuts() {
    // Each row is a key and its meaning. The loop shows the key right-aligned and dimmed in column
    // 0, and the meaning in column 1.
    static constexpr const char* kShortcuts[][2] = {
        {"Ctrl+Q", "Quit"},
        {"Ctrl+,", "Preferences"},
        {"↑ ↓", "Move through the disk map"},
        {"Enter or →", "Open the folder"},
        {"Backspace, ← or Alt+←", "Go up a level"},
        {"Space", "Select the item"},
        {"Delete", "Move the selection to the Trash (asks first)"},
        {"Ctrl+H", "Show or hide hidden items"},
        {"F5", "Measure again"},
        {"Escape", "Close the information panel"},
    };
    GtkWidget* dialog = gtk_dialog_new_with_buttons(
        "Keyboard Shortcuts", window_ ? GTK_WINDOW(window_) : nullptr,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT |
                                    GTK_DIALOG_USE_HEADER_BAR),
        nullptr, nullptr);
    GtkWidget* grid = gtk_grid_new();
    gtk_container_set_border_width(GTK_CONTAINER(grid), 18);
    gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 24);
    int row = 0;
    for (const auto& [keys, what] : kShortcuts) {
        GtkWidget* key = gtk_label_new(keys);
        gtk_widget_set_halign(key, GTK_ALIGN_END);
        gtk_style_context_add_class(gtk_widget_get_style_context(key), "dim-label");
        GtkWidget* text = gtk_label_new(what);
        gtk_widget_set_halign(text, GTK_ALIGN_START);
        gtk_grid_attach(GTK_GRID(grid), key, 0, row, 1, 1);
        gtk_grid_attach(GTK_GRID(grid), text, 1, row, 1, 1);
        ++row;
    }
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), grid);
    gtk_widget_show_all(dialog);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

void MainWindow::buildStatusItem() {
    // GtkStatusIcon is deprecated in GTK 3, hence the silenced warnings.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!statusItem_) {
        // The tray may be absent (many desktops dropped it); the item then simply isn't shown.
        statusItem_ = gtk_status_icon_new();
        const std::string image = services_.resources + "/quenbrix.png";
        GdkPixbuf* icon = gdk_pixbuf_new_from_file_at_size(image.c_str(), 18, 18, nullptr);
        if (icon) {
            gtk_status_icon_set_from_pixbuf(statusItem_, icon);
            g_object_unref(icon);
        }
        gtk_status_icon_set_tooltip_text(statusItem_, "Quenbrix");
        gtk_status_icon_set_title(statusItem_, "Quenbrix");
        g_signal_connect_swapped(
            statusItem_, "activate",
            G_CALLBACK(+[](MainWindow* mainWindow) { mainWindow->showMainWindow(); }), this);
        // Reads statusMenu_ at click time, so the menu shown is whichever rebuildStatusMenu made
        // last.
        g_signal_connect(statusItem_, "popup-menu",
                         G_CALLBACK(+[](GtkStatusIcon*, guint, guint, MainWindow* mainWindow) {
                             gtk_menu_popup_at_pointer(GTK_MENU(mainWindow->statusMenu_), nullptr);
                         }),
                         this);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    rebuildStatusMenu();
}

// The menu is rebuilt rather than updated, so the check item starts from the current preference.
void MainWindow::rebuildStatusMenu() {
    if (statusMenu_) gtk_widget_destroy(statusMenu_);
    statusMenu_ = gtk_menu_new();
    addItem(statusMenu_, "Show Quenbrix",
            G_CALLBACK(+[](MainWindow* mainWindow) { mainWindow->showMainWindow(); }), this);
    addSeparator(statusMenu_);
    GtkWidget* dock = gtk_check_menu_item_new_with_label("Show in Taskbar");
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(dock),
                                   prefs::dockVisible(services_.defaults));
    g_signal_connect_swapped(
        dock, "activate",
        G_CALLBACK(+[](MainWindow* mainWindow) { mainWindow->toggleDockVisible(); }), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(statusMenu_), dock);
    addSeparator(statusMenu_);
    addItem(statusMenu_, "Quit Quenbrix",
            G_CALLBACK(+[](MainWindow* mainWindow) { mainWindow->quit(); }), this);
    gtk_widget_show_all(statusMenu_);
}

void MainWindow::showMainWindow() {
    if (!window_) return;
    // Show comes before present because onDelete may have hidden the window.
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
}

void MainWindow::toggleDockVisible() {
    // The skip-taskbar hint is the inverse of the preference: visible true clears it.
    const bool visible = !prefs::dockVisible(services_.defaults);
    services_.defaults.setBool(prefs::kDockVisible, visible);
    if (window_) gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), !visible);
    // Rebuilt on the next turn: this runs from inside the menu being replaced.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer mainWindow) -> gboolean {
            static_cast<MainWindow*>(mainWindow)->rebuildStatusMenu();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void MainWindow::showAbout() {
    const std::string logo = services_.resources + "/quenbrix.png";
    GdkPixbuf* image = gdk_pixbuf_new_from_file_at_size(logo.c_str(), 96, 96, nullptr);
    gtk_show_about_dialog(window_ ? GTK_WINDOW(window_) : nullptr, "program-name", "Quenbrix",
                          "version", (std::string("Version ") + kVersion).c_str(), "comments",
                          "Finds what fills your disk and clears it safely — to the Trash first.",
                          "logo", image, nullptr);
    if (image) g_object_unref(image);
}

// The timer is cancelled before the widget goes, so no pending callback reaches a destroyed toast.
void MainWindow::removeToast() {
    if (toastDismissWork_) {
        g_source_remove(toastDismissWork_);
        toastDismissWork_ = 0;
    }
    if (currentToastView_) {
        gtk_widget_destroy(currentToastView_);
        currentToastView_ = nullptr;
    }
}

void MainWindow::toast(const std::string& message) {
    // Nothing happens until buildMainWindow has made the window and the overlay.
    if (!window_ || !overlay_) return;
    // At most one toast is shown; a new one replaces the old at once.
    removeToast();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(box), "quenbrix-toast");
    gtk_box_pack_start(GTK_BOX(box), gtk_label_new(message.c_str()), FALSE, FALSE, 0);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_END);
    gtk_widget_set_margin_bottom(box, 40);
    gtk_widget_set_opacity(box, 0.0);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), box);
    gtk_widget_show_all(box);
    currentToastView_ = box;
    // Timeline: fade in over 0.2 s; after 1800 ms, fade out over 0.35 s; 400 ms after that,
    // destroy the widget, about 2.2 s in all.
    animateOpacity(box, 1.0, 0.2);
    // Only the newest toast's timer exists, so nothing fades a later toast early.
    toastDismissWork_ = g_timeout_add(
        1800,
        +[](gpointer data) -> gboolean {
            auto* mainWindow = static_cast<MainWindow*>(data);
            // Zeroed because returning G_SOURCE_REMOVE ends this source. toastDismissWork_ then
            // holds the second timer, so removeToast can still cancel it.
            mainWindow->toastDismissWork_ = 0;
            GtkWidget* fading = mainWindow->currentToastView_;
            animateOpacity(fading, 0.0, 0.35);
            mainWindow->toastDismissWork_ = g_timeout_add(
                400,
                +[](gpointer inner) -> gboolean {
                    auto* owner = static_cast<MainWindow*>(inner);
                    owner->toastDismissWork_ = 0;
                    if (owner->currentToastView_) {
                        gtk_widget_destroy(owner->currentToastView_);
                        owner->currentToastView_ = nullptr;
                    }
                    return G_SOURCE_REMOVE;
                },
                mainWindow);
            return G_SOURCE_REMOVE;
        },
        this);
}

void MainWindow::applyAppearance() {
    // Sets the preference for the whole application, not just this window. Only color-scheme
    // changes are watched, so a theme switch on its own takes effect only on the next call.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 systemPrefersDark(appearanceObs_), nullptr);
}

void MainWindow::restoreFrame() {
    const auto frame = services_.defaults.value(prefs::kWindowFrame);
    // Expects [x, y, width, height] as four integers; anything else leaves GTK's default size and
    // centring in place.
    if (!frame || !frame->is_array() || frame->size() != 4) return;
    for (const auto& number : *frame) {
        if (!number.is_number_integer()) return;
    }
    const int x = (*frame)[0], y = (*frame)[1], width = (*frame)[2], height = (*frame)[3];
    // A saved [100, 50, 600, 900] is ignored because 600 is below kMinWidth, 720.
    if (width < kMinWidth || height < kMinHeight) return;
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    gtk_window_move(GTK_WINDOW(window_), x, y);
}

void MainWindow::saveFrame() {
    // A hidden window saves nothing, so the frame from when it was last shown is kept.
    if (!window_ || !gtk_widget_get_visible(window_)) return;
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    services_.defaults.setValue(prefs::kWindowFrame, nlohmann::json::array({x, y, width, height}));
}

void MainWindow::quit() {
    saveFrame();
    gtk_main_quit();
}

// Always returns TRUE, so GTK never destroys the window itself and showMainWindow can bring it
// back.
gboolean MainWindow::onDelete(GtkWidget* window, GdkEvent*, gpointer self) {
    auto* mainWindow = static_cast<MainWindow*>(self);
    mainWindow->saveFrame();
    // With the taskbar entry shown, closing the window ends the app; otherwise
    // it keeps running from the status item and the window only hides.
    if (prefs::dockVisible(mainWindow->services_.defaults)) {
        gtk_main_quit();
        return TRUE;
    }
    gtk_widget_hide(window);
    return TRUE;
}

void MainWindow::evaluateScript(const std::string& script) {
    if (!web_) return;  // the view has gone: the answer is dropped
    // Fire and forget: with no callback, results and script errors are not seen here.
    webkit_web_view_evaluate_javascript(web_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void MainWindow::onPageMessage(const std::string& json) {
    // Parsing with exceptions off turns bad JSON into a discarded value, which is still handed to
    // the bridge.
    const auto body = nlohmann::json::parse(json, nullptr, false);
    tidyBridge_->receive(body);
    // In snapshot mode, once the page reports ready, the window waits 1500 ms, then captures and
    // quits.
    if (!snapshotPath_.empty() && Payload(body).string("cmd") == "ready") {
        g_timeout_add(
            1500,
            +[](gpointer mainWindow) -> gboolean {
                static_cast<MainWindow*>(mainWindow)->takeSnapshot();
                return G_SOURCE_REMOVE;
            },
            this);
    }
}

void MainWindow::takeSnapshot() {
    // Needs a realized, shown window; the picture is the window's current contents at full size.
    GdkWindow* surface = gtk_widget_get_window(window_);
    const int width = gdk_window_get_width(surface), height = gdk_window_get_height(surface);
    if (GdkPixbuf* shot = gdk_pixbuf_get_from_window(surface, 0, 0, width, height)) {
        gdk_pixbuf_save(shot, snapshotPath_.c_str(), "png", nullptr, nullptr);
        g_object_unref(shot);
    }
    // Beside the picture, the title bar's own words: what the smoke test checks.
    std::string words;
    if (GtkWidget* bar = gtk_window_get_titlebar(GTK_WINDOW(window_)); GTK_IS_HEADER_BAR(bar))
        words += std::string("header: ") + gtk_header_bar_get_title(GTK_HEADER_BAR(bar)) + "\n";
    if (primaryMenu_) {
        GList* items = gtk_container_get_children(GTK_CONTAINER(primaryMenu_));
        for (GList* at = items; at; at = at->next) {
            const char* label = GTK_IS_MENU_ITEM(at->data)
                                    ? gtk_menu_item_get_label(GTK_MENU_ITEM(at->data))
                                    : nullptr;
            if (label) words += std::string("menu: ") + label + "\n";
        }
        g_list_free(items);
    }
    // The words go to a file beside the picture, named as its path with .txt appended.
    g_file_set_contents((snapshotPath_ + ".txt").c_str(), words.c_str(),
                        static_cast<gssize>(words.size()), nullptr);
    // Quitting saves the frame, as any other quit does.
    quit();
}

void MainWindow::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                 gpointer self) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // The JS value is turned into JSON text; a value that cannot be converted is dropped.
    char* json = jsc_value_to_json(value, 0);
    if (!json) return;
    const std::string text = json;
    g_free(json);
    // Exceptions stop here so that none unwinds through WebKit's C callback frames; they are
    // logged as warnings.
    try {
        static_cast<MainWindow*>(self)->onPageMessage(text);
    } catch (const std::exception& error) {
        g_warning("page message failed: %s", error.what());
    }
}

void MainWindow::onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Quenbrix");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The session drives the one window there is; it never opens another.
    g_signal_connect(
        session, "create-web-view",
        G_CALLBACK(+[](WebKitAutomationSession*, gpointer mainWindow) -> WebKitWebView* {
            return static_cast<MainWindow*>(mainWindow)->web_;
        }),
        self);
}

void MainWindow::onSchemeRequest(WebKitURISchemeRequest* request, gpointer self) {
    auto* mainWindow = static_cast<MainWindow*>(self);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // A missing URI is served as an empty string.
    const auto response = serveSchemeUrl(uri ? uri : "", mainWindow->services_.resources);
    if (!response.ok()) {
        // Failures finish the request with a GError whose code is the response's errorCode.
        GError* error = g_error_new(g_quark_from_static_string(kSchemeErrorDomain),
                                    response.errorCode, "quenbrix error %d", response.errorCode);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const auto length = static_cast<gssize>(response.body.size());
    // The body is copied because response is local; the stream frees the copy with g_free.
    GInputStream* stream = g_memory_input_stream_new_from_data(
        g_memdup2(response.body.data(), response.body.size()), length, g_free);
    // Every response is labelled UTF-8, whatever its MIME type.
    const std::string contentType = response.mimeType + "; charset=utf-8";
    webkit_uri_scheme_request_finish(request, stream, length, contentType.c_str());
    g_object_unref(stream);
}

gboolean MainWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) {
    // Other decision types, such as responses, keep WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The window only ever shows our own page; links elsewhere go through "openurl".
    if (!uri || !g_str_has_prefix(uri, "quenbrix:")) {
        // Ignoring also turns away requests to open a new window on another address.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // FALSE lets WebKit apply its default handling and load the quenbrix: address.
    return FALSE;
}

}  // namespace qb
