/*
 * Builds a GTK window over an UninstallModel and keeps the two in step in both directions.
 * present() sets the window as the model's listener, so each model change calls refresh(), which
 * copies the model's view into the widgets. Signal handlers send what the user does (search text,
 * selection, the data check box) back to the model. updating_ is set for the whole of refresh(),
 * so the signals fired by refresh's own widget changes are dropped instead of echoing back. Close
 * and the title-bar button only hide the window. The destructor detaches the listener before it
 * destroys the widgets and the store.
 */
#include "uninstaller/gtk/UninstallerWindow.h"

namespace qb {
namespace {

// Indices of the list store's columns, with kColumns as their count. kId holds the app's path,
// which no tree column shows but selectedIds() and refresh() read back.
enum Column { kName, kDetail, kId, kColumns };

// A label aligned left that wraps its text; cssClass, when given, adds one style class such as
// dim-label.
GtkLabel* label(const char* text, const char* cssClass = nullptr) {
    auto* widget = GTK_LABEL(gtk_label_new(text));
    gtk_label_set_xalign(widget, 0);
    gtk_label_set_line_wrap(widget, TRUE);
    if (cssClass)
        gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(widget)), cssClass);
    return widget;
}

}  // namespace

UninstallerWindow::UninstallerWindow() {
    build();
}

UninstallerWindow::~UninstallerWindow() {
    // The listener is detached first, so a later model change can't call refresh() on a destroyed
    // window. The store is unreffed on its own because the tree view holds a separate reference to
    // it.
    if (model_) model_->setListener({});
    gtk_widget_destroy(GTK_WIDGET(w_.window));
    g_object_unref(store_);
}

void UninstallerWindow::build() {
    namespace text = uninstaller_text;
    w_.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(w_.window, text::kTitle);
    gtk_window_set_default_size(w_.window, 820, 540);
    // delete-event hides the window instead of destroying it (see onDelete), so the widgets and
    // store survive for the next present().
    g_signal_connect(w_.window, "delete-event", G_CALLBACK(onDelete), this);

    auto* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_container_set_border_width(GTK_CONTAINER(outer), 16);
    gtk_container_add(GTK_CONTAINER(w_.window), outer);

    auto* heading = label(nullptr);
    gtk_label_set_markup(
        heading,
        (std::string("<span size='x-large' weight='bold'>") + text::kHeading + "</span>").c_str());
    gtk_box_pack_start(GTK_BOX(outer), GTK_WIDGET(heading), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(outer), GTK_WIDGET(label(text::kExplanation, "dim-label")), FALSE,
                       FALSE, 0);

    auto* panes = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
    gtk_box_pack_start(GTK_BOX(outer), panes, TRUE, TRUE, 0);

    auto* left = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_set_size_request(left, 380, -1);
    gtk_box_pack_start(GTK_BOX(panes), left, TRUE, TRUE, 0);
    w_.search = GTK_ENTRY(gtk_search_entry_new());
    gtk_entry_set_placeholder_text(w_.search, text::kSearchPlaceholder);
    g_signal_connect(w_.search, "search-changed", G_CALLBACK(onSearch), this);
    gtk_box_pack_start(GTK_BOX(left), GTK_WIDGET(w_.search), FALSE, FALSE, 0);
    w_.listHead = label("", "dim-label");
    gtk_box_pack_start(GTK_BOX(left), GTK_WIDGET(w_.listHead), FALSE, FALSE, 0);

    store_ = gtk_list_store_new(kColumns, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
    w_.list = GTK_TREE_VIEW(gtk_tree_view_new_with_model(GTK_TREE_MODEL(store_)));
    gtk_tree_view_set_headers_visible(w_.list, FALSE);
    // Type-ahead search is turned off; filtering goes only through the search entry and the
    // model's query.
    gtk_tree_view_set_enable_search(w_.list, FALSE);
    auto* nameCell = gtk_cell_renderer_text_new();
    g_object_set(nameCell, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    auto* nameColumn =
        gtk_tree_view_column_new_with_attributes("App", nameCell, "text", kName, nullptr);
    gtk_tree_view_column_set_expand(nameColumn, TRUE);
    gtk_tree_view_append_column(w_.list, nameColumn);
    auto* detailCell = gtk_cell_renderer_text_new();
    g_object_set(detailCell, "foreground", "gray", nullptr);
    gtk_tree_view_append_column(w_.list, gtk_tree_view_column_new_with_attributes(
                                             "From", detailCell, "text", kDetail, nullptr));
    auto* selection = gtk_tree_view_get_selection(w_.list);
    // Multiple selection lets Ctrl-click and Shift-click pick several apps; onSelection sends the
    // whole set on every change.
    gtk_tree_selection_set_mode(selection, GTK_SELECTION_MULTIPLE);
    g_signal_connect(selection, "changed", G_CALLBACK(onSelection), this);
    auto* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
    gtk_container_add(GTK_CONTAINER(scroller), GTK_WIDGET(w_.list));
    gtk_box_pack_start(GTK_BOX(left), scroller, TRUE, TRUE, 0);

    auto* right = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_set_size_request(right, 300, -1);
    gtk_box_pack_start(GTK_BOX(panes), right, FALSE, FALSE, 0);
    icon_ = GTK_IMAGE(gtk_image_new());
    gtk_image_set_pixel_size(icon_, 64);
    gtk_box_pack_start(GTK_BOX(right), GTK_WIDGET(icon_), FALSE, FALSE, 12);
    w_.detailTitle = label("");
    gtk_label_set_xalign(w_.detailTitle, 0.5);
    gtk_box_pack_start(GTK_BOX(right), GTK_WIDGET(w_.detailTitle), FALSE, FALSE, 0);
    w_.detailInfo = label("", "dim-label");
    gtk_label_set_xalign(w_.detailInfo, 0.5);
    gtk_label_set_justify(w_.detailInfo, GTK_JUSTIFY_CENTER);
    gtk_box_pack_start(GTK_BOX(right), GTK_WIDGET(w_.detailInfo), FALSE, FALSE, 0);
    // The label is filled from the model's dataTitle on each refresh, so it starts empty.
    w_.dataCheck = GTK_TOGGLE_BUTTON(gtk_check_button_new_with_label(""));
    g_signal_connect(w_.dataCheck, "toggled", G_CALLBACK(onData), this);
    gtk_box_pack_start(GTK_BOX(right), GTK_WIDGET(w_.dataCheck), FALSE, FALSE, 12);

    auto* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
    gtk_box_set_spacing(GTK_BOX(buttons), 8);
    w_.close = GTK_BUTTON(gtk_button_new_with_label(text::kClose));
    w_.move = GTK_BUTTON(gtk_button_new_with_label(text::kMoveToTrash));
    gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(w_.move)),
                                "destructive-action");
    g_signal_connect(w_.close, "clicked", G_CALLBACK(onClose), this);
    g_signal_connect(w_.move, "clicked", G_CALLBACK(onMove), this);
    gtk_container_add(GTK_CONTAINER(buttons), GTK_WIDGET(w_.close));
    gtk_container_add(GTK_CONTAINER(buttons), GTK_WIDGET(w_.move));
    gtk_box_pack_start(GTK_BOX(outer), buttons, FALSE, FALSE, 0);
}

void UninstallerWindow::present(const std::shared_ptr<UninstallModel>& model) {
    // The listener is registered again only for a different model, so presenting the same model a
    // second time just refreshes and raises the window. The listener captures this, and a model
    // switch or the destructor clears it.
    if (model_ != model) {
        if (model_) model_->setListener({});
        model_ = model;
        model_->setListener([this] { refresh(); });
    }
    refresh();
    gtk_widget_show_all(GTK_WIDGET(w_.window));
    gtk_window_present(w_.window);
}

// Copies one view() snapshot into every widget and rebuilds the list rows only when needed.
void UninstallerWindow::refresh() {
    if (!model_) return;
    const auto view = model_->view();
    // From here until the end of the method, the handlers ignore the signals that these widget
    // updates fire.
    updating_ = true;
    gtk_label_set_text(w_.listHead,
                       view.loading ? "Reading the installed apps…" : view.listHead.c_str());
    std::vector<std::string> ids;
    for (const auto& row : view.rows) ids.push_back(row.id);
    auto* selection = gtk_tree_view_get_selection(w_.list);
    // The store is cleared and refilled only when the ordered list of paths changes, for example
    // when the query filters rows out. A refresh that changes only the details keeps the existing
    // rows.
    if (ids != shownIds_) {
        gtk_list_store_clear(store_);
        for (const auto& row : view.rows) {
            GtkTreeIter iter;
            gtk_list_store_insert_with_values(store_, &iter, -1, kName, row.name.c_str(), kDetail,
                                              row.detail.c_str(), kId, row.id.c_str(), -1);
        }
        shownIds_ = ids;
    }
    // The selection follows the model: rows it no longer selects are unselected.
    GtkTreeIter iter;
    for (bool more = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(store_), &iter); more;
         more = gtk_tree_model_iter_next(GTK_TREE_MODEL(store_), &iter)) {
        gchar* id = nullptr;
        gtk_tree_model_get(GTK_TREE_MODEL(store_), &iter, kId, &id, -1);
        // A row with no id is matched as the empty string.
        const bool chosen = std::find(view.selected.begin(), view.selected.end(), id ? id : "") !=
                            view.selected.end();
        g_free(id);
        if (chosen) {
            gtk_tree_selection_select_iter(selection, &iter);
        } else {
            gtk_tree_selection_unselect_iter(selection, &iter);
        }
    }
    gtk_image_set_from_icon_name(icon_, view.detailIcon.c_str(), GTK_ICON_SIZE_DIALOG);
    gtk_label_set_text(w_.detailTitle, view.detailTitle.c_str());
    gtk_label_set_text(w_.detailInfo, view.detailInfo.c_str());
    gtk_button_set_label(GTK_BUTTON(w_.dataCheck), view.dataTitle.c_str());
    // Setting the toggle fires "toggled", which onData drops because updating_ is true.
    gtk_toggle_button_set_active(w_.dataCheck, view.dataOn);
    gtk_widget_set_sensitive(GTK_WIDGET(w_.dataCheck), view.dataEnabled);
    gtk_widget_set_sensitive(GTK_WIDGET(w_.move), view.moveEnabled);
    // The list is greyed out while a removal runs, so the user can't change the selection during
    // it.
    gtk_widget_set_sensitive(GTK_WIDGET(w_.list), !view.busy);
    updating_ = false;
}

// Reads each selected row's path from the id column. Rows whose tree path no longer resolves, or
// whose id is null, are skipped. The list of paths is freed together with the paths it holds.
std::vector<std::string> UninstallerWindow::selectedIds() const {
    std::vector<std::string> ids;
    auto* selection = gtk_tree_view_get_selection(w_.list);
    GtkTreeModel* model = nullptr;
    GList* rows = gtk_tree_selection_get_selected_rows(selection, &model);
    for (GList* row = rows; row; row = row->next) {
        GtkTreeIter iter;
        if (!gtk_tree_model_get_iter(model, &iter, static_cast<GtkTreePath*>(row->data))) continue;
        gchar* id = nullptr;
        gtk_tree_model_get(model, &iter, kId, &id, -1);
        if (id) ids.emplace_back(id);
        g_free(id);
    }
    g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    return ids;
}

// Each handler drops signals fired while refresh() runs or before a model is attached. This one
// sends the entry's whole text as the new query on every search-changed.
void UninstallerWindow::onSearch(GtkSearchEntry* entry, gpointer self) {
    auto* window = static_cast<UninstallerWindow*>(self);
    if (window->updating_ || !window->model_) return;
    window->model_->setQuery(gtk_entry_get_text(GTK_ENTRY(entry)));
}

// Sends the complete current selection, not just what changed.
void UninstallerWindow::onSelection(GtkTreeSelection*, gpointer self) {
    auto* window = static_cast<UninstallerWindow*>(self);
    if (window->updating_ || !window->model_) return;
    window->model_->select(window->selectedIds());
}

void UninstallerWindow::onData(GtkToggleButton* check, gpointer self) {
    auto* window = static_cast<UninstallerWindow*>(self);
    if (window->updating_ || !window->model_) return;
    window->model_->setIncludeData(gtk_toggle_button_get_active(check));
}

// There is no updating_ check here because refresh() never clicks this button.
void UninstallerWindow::onMove(GtkButton*, gpointer self) {
    auto* window = static_cast<UninstallerWindow*>(self);
    if (window->model_) window->model_->moveToTrash();
}

// Hides the window rather than destroying it, the same as closing from the title bar.
void UninstallerWindow::onClose(GtkButton*, gpointer self) {
    gtk_widget_hide(GTK_WIDGET(static_cast<UninstallerWindow*>(self)->w_.window));
}

// Returning TRUE stops GTK's default handler, which would destroy the window.
gboolean UninstallerWindow::onDelete(GtkWidget* window, GdkEvent*, gpointer) {
    gtk_widget_hide(window);
    return TRUE;  // kept for the next opening
}

}  // namespace qb
