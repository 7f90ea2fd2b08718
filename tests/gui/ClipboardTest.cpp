// Copied paths on the real GTK clipboard of a virtual display, read back the
// way another program pastes them: a name that is not UTF-8 must survive
// exactly as a file URI, and the text form stays readable.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "platform/linux/gtk/GtkPlatform.h"

namespace qb {
namespace {

// Runs the queued clipboard work on the main loop.
void settle() {
    while (gtk_events_pending()) gtk_main_iteration();
}

std::vector<std::string> pastedFiles() {
    std::vector<std::string> files;
    gchar** uris = gtk_clipboard_wait_for_uris(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    for (gchar** uri = uris; uri && *uri; ++uri) {
        gchar* file = g_filename_from_uri(*uri, nullptr, nullptr);
        files.emplace_back(file ? file : "(not a file URI)");
        g_free(file);
    }
    g_strfreev(uris);
    return files;
}

std::string pastedText() {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::string result = text ? text : "(no text)";
    g_free(text);
    return result;
}

TEST(GtkClipboard, CopiedPathsPasteAsExactFileUrisAndAsReadableText) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GtkQueues queues;
    GtkDesktop desktop(queues);
    const std::string latin1 = "/home/ann/r\xe9sum\xe9 1998.txt";  // Latin-1, not UTF-8
    const std::string spaced = "/home/ann/Photos/trip (1) 100%.jpg";
    desktop.copyPaths({latin1, spaced});
    settle();
    EXPECT_EQ(pastedFiles(), (std::vector<std::string>{latin1, spaced}));
    EXPECT_EQ(pastedText(), "/home/ann/r\uFFFDsum\uFFFD 1998.txt\n" + spaced);

    desktop.setClipboard("plain words");  // text alone: no stale file list stays behind
    settle();
    EXPECT_EQ(pastedText(), "plain words");
    EXPECT_TRUE(pastedFiles().empty());
}

}  // namespace
}  // namespace qb
