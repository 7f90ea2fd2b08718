#include "diskmap/DiskmapActions.h"

#include "diskmap/Analyze.h"
#include "diskmap/FindActions.h"
#include "diskmap/ItemActions.h"
#include "shell/Paths.h"

namespace qb {
namespace {

// Measures on a background worker and posts the node as `callback`.
void analyzeInBackground(TidyBridge& bridge, std::string callback, std::string path, bool hidden) {
    Services& services = bridge.services();
    bridge.answerInBackground(std::move(callback), [&services, path = std::move(path), hidden] {
        auto node = analyzeFolder(path, hidden, services.home);
        node.free = diskSpace(services.home).available;
        return toJson(node);
    });
}

}  // namespace

void registerDiskmapActions(TidyBridge& bridge) {
    bridge.handle("analyze", [](TidyBridge& b, const Payload& payload) {
        const auto path = expandTilde(payload.string("path", "~"), b.services().home);
        analyzeInBackground(b, "analyzeResult", path, payload.boolean("hidden", false));
    });
    bridge.handle("pickFolder", [](TidyBridge& b, const Payload&) {
        const auto chosen = b.services().folders.chooseFolder("Choose a folder to analyse");
        if (!chosen || chosen->empty()) return;  // cancelled: nothing is posted
        analyzeInBackground(b, "rootResult", *chosen, false);
    });
    bridge.handle("freeRefresh", [](TidyBridge& b, const Payload&) {
        const auto space = diskSpace(b.services().home);
        b.postResult("stat", {{"total", space.total}, {"free", space.available}});
    });
    registerItemActions(bridge);
    registerFindActions(bridge);
}

}  // namespace qb
