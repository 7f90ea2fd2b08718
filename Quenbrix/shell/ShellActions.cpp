/*
 * Registers the page bridge's small handlers; each one reads its payload and calls the desktop or
 * defaults services that the bridge holds. "ready" answers with the home folder, disk space, trash
 * setting and Full Disk Access state. "openurl" passes on only the URLs that isOpenableUrl
 * accepts, and "reveal" expands "~" before handing paths over. "quitReopen" starts a detached
 * shell that waits a second and runs this executable again, then terminates the current process.
 */
#include "shell/ShellActions.h"

#include <glib.h>

#include "platform/Paths.h"
#include "platform/Privacy.h"
#include "platform/Self.h"
#include "shell/Preferences.h"

namespace qb {
namespace {

constexpr const char* kFullDiskAccessPane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";

// A "path" key takes precedence over "paths". If "path" is present but not a string, nothing is
// revealed, and an empty list is ignored.
void reveal(Services& services, const Payload& payload) {
    std::vector<std::string> paths;
    if (payload.has("path")) {
        const auto path = payload.optionalString("path");
        if (!path) return;
        paths.push_back(*path);
    } else {
        paths = payload.stringList("paths");
    }
    if (paths.empty()) return;
    for (auto& path : paths) path = expandTilde(path, services.home);
    services.desktop.reveal(paths);
}

void quitReopen(Services& services) {
    // The path goes through shellQuote: a name holding quotes, "$(" or
    // backticks must reach the shell as plain text, never as code.
    services.desktop.startDetached("/bin/sh", {"-c", relaunchCommand(ownExecutablePath())});
    // The detached shell is started before terminating; its one-second sleep lets this process
    // exit before the new copy starts.
    services.desktop.terminate();
}

}  // namespace

nlohmann::json readyAnswer(Services& services) {
    const auto space = diskSpace(services.home);
    const bool fda = hasFullDiskAccess();
    // Access granted now: let the banner show again should it be withdrawn later.
    if (fda) services.defaults.setBool(prefs::kFDABannerDismissed, false);
    // "fdaDismissed" is read after the reset above, so it reports false whenever "fda" is true.
    return {{"home", services.home},
            {"total", space.total},
            {"free", space.available},
            {"trash", prefs::trashAll(services.defaults)},
            {"fda", fda},
            {"fdaDismissed", prefs::fdaBannerDismissed(services.defaults)}};
}

bool isOpenableUrl(const std::string& url) {
    // Spaces and control characters are never part of a well-formed URL.
    for (const char byte : url) {
        const auto c = static_cast<unsigned char>(byte);
        // Bytes are compared unsigned, so non-ASCII UTF-8 bytes (0x80 and up) pass this loop and
        // are left to g_uri_is_valid.
        if (c <= 0x20 || c == 0x7f) return false;
    }
    if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) return false;
    // g_uri_peek_scheme answers in lower case, so "HTTPS:" passes like "https:".
    const char* scheme = g_uri_peek_scheme(url.c_str());
    if (!scheme) return false;
    const std::string_view lower = scheme;
    // The settings-pane constant also passes this test by its scheme; any other scheme, such as
    // "file" or "javascript", is refused.
    return lower == "http" || lower == "https" || lower == "x-apple.systempreferences";
}

std::string relaunchCommand(const std::string& program) {
    // The program path is quoted as a single word, and exec replaces the shell with the program,
    // so no extra process is left behind.
    return "sleep 1; exec " + shellQuote(program);
}

void registerShellActions(PageBridge& bridge) {
    bridge.handle("ready", [](PageBridge& b, const Payload&) {
        b.postResult("init", readyAnswer(b.services()));
    });
    bridge.handle("setTrash", [](PageBridge& b, const Payload& payload) {
        // A payload without a boolean "on" leaves the setting unchanged.
        if (const auto on = payload.optionalBoolean("on")) {
            b.services().defaults.setBool(prefs::kTrashAll, *on);
        }
    });
    bridge.handle("dismissFDA", [](PageBridge& b, const Payload&) {
        b.services().defaults.setBool(prefs::kFDABannerDismissed, true);
    });
    bridge.handle("openFDA", [](PageBridge& b, const Payload&) {
        b.services().desktop.openUrl(kFullDiskAccessPane);
    });
    bridge.handle("openurl", [](PageBridge& b, const Payload& payload) {
        const auto url = payload.optionalString("url");
        if (url && isOpenableUrl(*url)) b.services().desktop.openUrl(*url);
    });
    bridge.handle("reveal",
                  [](PageBridge& b, const Payload& payload) { reveal(b.services(), payload); });
    bridge.handle("quitReopen", [](PageBridge& b, const Payload&) { quitReopen(b.services()); });
}

}  // namespace qb
