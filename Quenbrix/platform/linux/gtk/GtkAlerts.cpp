/*
 * Shows GTK alerts and folder choosers. On the main thread they run at once. From another thread,
 * the request goes to the main loop through a 50 ms timeout that waits until no dialog is open,
 * while the calling thread blocks on a future for the answer. The modalOpen_ flag allows only one
 * dialog at a time; a request that finds it set on the main thread gets the cancel answer or
 * nothing.
 */
#include <future>

#include "platform/linux/gtk/GtkPlatform.h"

namespace qb {
namespace {

GtkMessageType messageTypeFor(AlertStyle style) {
    switch (style) {
        case AlertStyle::informational:
            return GTK_MESSAGE_INFO;
        case AlertStyle::warning:
            return GTK_MESSAGE_WARNING;
        case AlertStyle::critical:
            return GTK_MESSAGE_ERROR;
    }
    return GTK_MESSAGE_WARNING;
}

// A background worker's modal request, retried on the main loop until no
// other modal is open: dialogs never stack from a nested main loop.
template <typename Result>
struct WhenFree {
    std::function<bool()> busy;
    std::function<Result()> show;
    std::promise<Result> answer;

    static gboolean attempt(gpointer data) {
        auto* self = static_cast<WhenFree*>(data);
        // Returning G_SOURCE_CONTINUE makes the timeout fire again 50 ms later.
        if (self->busy()) return G_SOURCE_CONTINUE;
        self->answer.set_value(self->show());
        return G_SOURCE_REMOVE;
    }
};

template <typename Result>
Result showWhenFree(std::function<bool()> busy, std::function<Result()> show) {
    // The request lives on this thread's stack; it stays valid for the timeout because this thread
    // waits in answer.get() until attempt has set the value.
    WhenFree<Result> request{std::move(busy), std::move(show), {}};
    auto answer = request.answer.get_future();
    g_timeout_add(50, WhenFree<Result>::attempt, &request);
    return answer.get();
}

}  // namespace

int GtkAlerts::ask(const AlertRequest& request) {
    if (queues_.onMainThread()) return askOnMain(request);
    return showWhenFree<int>([this] { return modalOpen_; },
                             [this, &request] { return askOnMain(request); });
}

std::optional<std::string> GtkAlerts::chooseFolder(const std::string& title) {
    if (queues_.onMainThread()) return chooseOnMain(title);
    return showWhenFree<std::optional<std::string>>([this] { return modalOpen_; },
                                                    [this, &title] { return chooseOnMain(title); });
}

int GtkAlerts::askOnMain(const AlertRequest& request) {
    // -1 when the request has no cancel button.
    const int cancel = cancelButtonIndex(request).value_or(-1);
    // A page message that arrives while a dialog is up must not open a second one.
    if (modalOpen_) return cancel;
    modalOpen_ = true;
    // Texts may quote a file name that is not UTF-8; GTK shows only UTF-8.
    gchar* message = g_utf8_make_valid(request.message.c_str(), -1);
    GtkWidget* dialog = gtk_message_dialog_new(
        parent_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        messageTypeFor(request.style), GTK_BUTTONS_NONE, "%s", message);
    g_free(message);
    if (!request.informative.empty()) {
        gchar* informative = g_utf8_make_valid(request.informative.c_str(), -1);
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", informative);
        g_free(informative);
    }
    for (size_t i = 0; i < request.buttons.size(); ++i) {
        GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(dialog), request.buttons[i].c_str(),
                                                  static_cast<int>(i));
        if (static_cast<int>(i) == cancel) {
            // Return activates the focused default: that is "Cancel", never the action.
            gtk_widget_set_can_default(button, TRUE);
            gtk_widget_grab_default(button);
            gtk_widget_grab_focus(button);
        }
    }
    // Makes Return give the cancel index, matching the focused button.
    if (cancel >= 0) gtk_dialog_set_default_response(GTK_DIALOG(dialog), cancel);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    modalOpen_ = false;
    // Closing the window gives a negative response; that, or any id outside the buttons, counts as
    // cancel (or -1 when there is no cancel button).
    const bool pressed = response >= 0 && response < static_cast<int>(request.buttons.size());
    return pressed ? response : cancel;
}

std::optional<std::string> GtkAlerts::chooseOnMain(const std::string& title) {
    // Gives nothing both when another dialog is open and when the user cancels.
    if (modalOpen_) return std::nullopt;
    modalOpen_ = true;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), parent_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Cancel",
        GTK_RESPONSE_CANCEL, "Choose", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    std::optional<std::string> chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        // The filename can be null, for example for a location without a local path; then nothing
        // is chosen.
        if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = path;
            g_free(path);
        }
    }
    gtk_widget_destroy(dialog);
    modalOpen_ = false;
    return chosen;
}

}  // namespace qb
