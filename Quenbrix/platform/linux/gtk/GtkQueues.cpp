/*
 * Routes background and destructive work to the app's worker pool, which logs a failed task as a
 * warning, and posts main-thread work to the GLib main loop, where each posted function runs once.
 */
#include "platform/linux/gtk/GtkPlatform.h"

namespace qb {
namespace {

gboolean runOnce(gpointer data) {
    auto* work = static_cast<std::function<void()>*>(data);
    try {
        (*work)();
    } catch (const std::exception& error) {
        g_warning("main-thread task failed: %s", error.what());
    }
    return G_SOURCE_REMOVE;
}

void destroyWork(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

GtkQueues::GtkQueues()
    : mainThread_(std::this_thread::get_id()),
      pool_(WorkerPool::defaultSize(), [](const std::string& what) {
          g_warning("background task failed: %s", what.c_str());
      }) {}

void GtkQueues::background(std::function<void()> work) {
    pool_.submit(std::move(work));
}

void GtkQueues::destructive(std::function<void()> work) {
    pool_.submit(std::move(work), Work::destructive);
}

// The function is copied to the heap for GLib. Because runOnce returns G_SOURCE_REMOVE, the idle
// source is removed after one call, and GLib then calls destroyWork to delete the copy.
void GtkQueues::main(std::function<void()> work) {
    g_idle_add_full(G_PRIORITY_DEFAULT, runOnce, new std::function<void()>(std::move(work)),
                    destroyWork);
}

}  // namespace qb
