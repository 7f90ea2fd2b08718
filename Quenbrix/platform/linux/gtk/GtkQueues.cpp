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

void destroyWork(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void GtkQueues::background(std::function<void()> work) {
    std::thread([work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& error) {
            g_warning("background task failed: %s", error.what());
        }
    }).detach();
}

void GtkQueues::main(std::function<void()> work) {
    g_idle_add_full(G_PRIORITY_DEFAULT, runOnce, new std::function<void()>(std::move(work)),
                    destroyWork);
}

}  // namespace qb
