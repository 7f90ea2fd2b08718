/*
 * Connects the app to the Linux desktop: opening URLs and files with their default programs,
 * revealing items in the file manager, previews, clipboard text and copied paths, and starting
 * detached programs. Each public action copies its arguments into a task queued on the main
 * thread, so callers on any thread never touch GTK directly. Session-bus calls are asynchronous
 * and carry a fallback that runs when the service is missing or fails. Toasts and quitting go to
 * callbacks that may be unset.
 */
#include <gio/gio.h>

#include <functional>
#include <memory>

#include "platform/Files.h"
#include "platform/linux/gtk/GtkPlatform.h"

namespace qb {
namespace {

std::string fileUri(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    std::string text = uri ? uri : "";
    g_free(uri);
    g_object_unref(file);
    return text;
}

// A failure is logged as a warning and reported only through the return value.
bool launchDefault(const std::string& uri) {
    GError* error = nullptr;
    const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    if (error) {
        g_warning("couldn't open %s: %s", uri.c_str(), error->message);
        g_error_free(error);
    }
    return launched;
}

// The reply to callSessionService: runs its fallback unless the service answered.
void sessionServiceAnswered(GObject* bus, GAsyncResult* result, gpointer fallback) {
    // Takes ownership of the function allocated in callSessionService, so it is freed whether or
    // not the fallback runs.
    const std::unique_ptr<std::function<void()>> otherwise(
        static_cast<std::function<void()>*>(fallback));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    // Any reply means the service did the work; only an error leads to the fallback.
    if (reply) {
        g_variant_unref(reply);
        return;
    }
    g_clear_error(&error);
    (*otherwise)();
}

// One call to a session-bus service, answered on the main loop: a service that
// is still starting (the file previewer, say) never holds up the window.
// `otherwise` runs when the service isn't there or fails.
void callSessionService(const char* name, const char* object, const char* interface,
                        const char* method, GVariant* arguments, std::function<void()> otherwise) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        // Sinking and releasing the floating arguments frees them when no call is made.
        g_variant_unref(g_variant_ref_sink(arguments));
        otherwise();
        return;
    }
    // The call times out after 3000 ms, and a timeout also counts as failure and runs the
    // fallback.
    g_dbus_connection_call(bus, name, object, interface, method, arguments, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, sessionServiceAnswered,
                           new std::function<void()>(std::move(otherwise)));
    g_object_unref(bus);
}

// These ids come back as `target` in providePaths, telling a text request from a URI-list request.
enum ClipboardTarget : guint { kPathsAsText, kPathsAsUris };

std::string joinedLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

// Answers a paste of the copied paths in the form the pasting program asked for.
void providePaths(GtkClipboard*, GtkSelectionData* selection, guint target, gpointer owned) {
    const auto& paths = *static_cast<std::vector<std::string>*>(owned);
    // A URI request gets one file URI per path; a path that can't be converted is left out.
    if (target == kPathsAsUris) {
        // A file URI escapes every byte that is not plain ASCII: the exact name survives.
        std::vector<gchar*> uris;
        for (const auto& path : paths) {
            if (gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr)) uris.push_back(uri);
        }
        // gtk_selection_data_set_uris takes a null-terminated array.
        uris.push_back(nullptr);
        gtk_selection_data_set_uris(selection, uris.data());
        for (gchar* uri : uris) g_free(uri);
        return;
    }
    // A text request gets the paths one per line, made valid UTF-8.
    const std::string text = joinedLines(paths);
    gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    gtk_selection_data_set_text(selection, valid, -1);
    g_free(valid);
}

}  // namespace

void GtkDesktop::openUrl(const std::string& url) {
    queues_.main([url] { launchDefault(url); });
}

void GtkDesktop::openPath(const std::string& path) {
    queues_.main([path] { launchDefault(fileUri(path)); });
}

void GtkDesktop::reveal(const std::vector<std::string>& paths) {
    // The paths are copied into the task, since it runs later on the main thread.
    queues_.main([paths] {
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
        for (const auto& path : paths) g_variant_builder_add(&uris, "s", fileUri(path).c_str());
        // The file manager selects the items; without one, open the first item's folder.
        callSessionService("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems",
                           g_variant_new("(ass)", &uris, ""), [paths] {
                               // For example, revealing "/home/u/a.txt" without a file manager
                               // opens "/home/u".
                               if (!paths.empty()) launchDefault(fileUri(parentOf(paths.front())));
                           });
    });
}

void GtkDesktop::setClipboard(const std::string& text) {
    queues_.main([text] {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        // Clipboard text is UTF-8: a name that is not gets U+FFFD for its stray bytes.
        gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
        gtk_clipboard_set_text(clipboard, valid, -1);
        g_free(valid);
        // Hands the text to a clipboard manager, if any, so it survives the app quitting.
        gtk_clipboard_store(clipboard);
    });
}

void GtkDesktop::copyPaths(const std::vector<std::string>& paths) {
    // Offers the paths both as text and as a URI list; the program that pastes picks one.
    queues_.main([paths] {
        GtkTargetList* list = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_text_targets(list, kPathsAsText);
        gtk_target_list_add_uri_targets(list, kPathsAsUris);
        gint count = 0;
        GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
        gtk_target_list_unref(list);
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        // This heap copy belongs to the clipboard, and the clear callback deletes it when the
        // clipboard moves on.
        auto* owned = new std::vector<std::string>(paths);
        if (!gtk_clipboard_set_with_data(
                clipboard, targets, static_cast<guint>(count), providePaths,
                [](GtkClipboard*, gpointer data) {
                    delete static_cast<std::vector<std::string>*>(data);
                },
                owned)) {
            // When the clipboard refuses the data, the copy is freed here instead.
            delete owned;
        }
        gtk_target_table_free(targets, count);
        // A clipboard manager keeps the paths once the app has quit.
        gtk_clipboard_set_can_store(clipboard, nullptr, 0);
        gtk_clipboard_store(clipboard);
    });
}

void GtkDesktop::preview(const std::string& path) {
    queues_.main([path] {
        // When the previewer isn't available, the file opens in its default program instead.
        callSessionService("org.gnome.NautilusPreviewer", "/org/gnome/NautilusPreviewer",
                           "org.gnome.NautilusPreviewer", "ShowFile",
                           g_variant_new("(sib)", fileUri(path).c_str(), 0, FALSE),
                           [path] { launchDefault(fileUri(path)); });
    });
}

void GtkDesktop::toast(const std::string& message) {
    queues_.main([this, message] {
        // Runs on the main thread only if a toast callback was set.
        if (toast_) toast_(message);
    });
}

// The program path is used as is, without searching PATH. Its input is /dev/null, and the app
// doesn't wait for it.
bool GtkDesktop::startDetached(const std::string& path, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    GError* error = nullptr;
    const bool started = g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_STDIN_FROM_DEV_NULL,
                                       nullptr, nullptr, nullptr, &error);
    // The error detail is dropped; callers get only whether the program started.
    g_clear_error(&error);
    return started;
}

void GtkDesktop::terminate() {
    queues_.main([this] {
        // Quitting is left to the callback, run on the main thread and only if set.
        if (terminate_) terminate_();
    });
}

}  // namespace qb
