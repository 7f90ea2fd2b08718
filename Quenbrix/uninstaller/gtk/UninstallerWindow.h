#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "uninstaller/UninstallModel.h"

namespace qb {

// The native uninstaller window: a searchable list of apps, the details of the
// selection with the data check box, and Close / Move to Trash. It only draws
// the model's view and forwards what the user does; all logic is the model's.
class UninstallerWindow {
  public:
    UninstallerWindow();
    ~UninstallerWindow();
    UninstallerWindow(const UninstallerWindow&) = delete;
    UninstallerWindow& operator=(const UninstallerWindow&) = delete;

    // Shows the window for `model` and brings it to the front.
    void present(const std::shared_ptr<UninstallModel>& model);

    // The widgets, for tests that look at the window as a user would.
    struct Widgets {
        GtkWindow* window;
        GtkEntry* search;
        GtkLabel* listHead;
        GtkTreeView* list;
        GtkLabel* detailTitle;
        GtkLabel* detailInfo;
        GtkToggleButton* dataCheck;
        GtkButton* close;
        GtkButton* move;
    };
    Widgets widgets() const { return w_; }

  private:
    void build();
    void refresh();
    std::vector<std::string> selectedIds() const;

    static void onSearch(GtkSearchEntry* entry, gpointer self);
    static void onSelection(GtkTreeSelection* selection, gpointer self);
    static void onData(GtkToggleButton* check, gpointer self);
    static void onMove(GtkButton* button, gpointer self);
    static void onClose(GtkButton* button, gpointer self);
    static gboolean onDelete(GtkWidget* window, GdkEvent* event, gpointer self);

    Widgets w_{};
    GtkListStore* store_ = nullptr;
    GtkImage* icon_ = nullptr;
    std::shared_ptr<UninstallModel> model_;
    std::vector<std::string> shownIds_;
    bool updating_ = false;  // set while the window follows the model, so no echo goes back
};

}  // namespace qb
