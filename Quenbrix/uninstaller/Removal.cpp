/*
 * Removes the apps the user picked. It asks running apps to quit, uninstalls packaged apps through
 * apt, flatpak or snap, and moves local files and chosen data to the Trash, writing each step to
 * the delete manifest. removeApps drives everything through one Run value that holds the context
 * and the report, calling removePackage and trashItem for each request. Items that need root are
 * held back and moved together at the end by administratorStep, after one confirmation.
 * validPackageName and uninstallAllowed limit what reaches the package managers and the
 * administrator path, and removalToast condenses the report into one line.
 */
#include "uninstaller/Removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "manifest/DeleteManifest.h"
#include "platform/Files.h"
#include "platform/FormatBytes.h"
#include "platform/Paths.h"
#include "platform/linux/FreedesktopTrash.h"
#include "uninstaller/AdminTrash.h"

namespace qb {
namespace {

using namespace std::chrono_literals;

constexpr const char* kAptGet = "/usr/bin/apt-get";
constexpr const char* kFlatpak = "/usr/bin/flatpak";
constexpr const char* kSnap = "/usr/bin/snap";

bool existsItself(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Examples: (1, "item") gives "1 item"; (0, "item") and (3, "item") give "0 items" and "3 items".
std::string plural(std::int64_t count, const std::string& word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

std::string quoted(const std::string& name) {
    return "“" + name + "”";
}

// The entry's file name, or the AppImage's, used to label the run header in the manifest.
std::string entryName(const AppInfo& app) {
    return lastComponent(app.path);
}

// Every source other than "local" goes through a package manager.
bool packaged(const AppInfo& app) {
    return app.source != "local";
}

// Holds the context by reference, so a Run must not outlive it. log ignores manifestAppend's
// result and writes to the default manifest in the home when none is set.
struct Run {
    const RemovalContext& context;
    RemovalReport report;

    void log(const std::string& line) const {
        (void)manifestAppend(
            context.manifest.empty() ? defaultManifestFile(context.home) : context.manifest, line);
    }
    auto now() const { return context.clock.now(); }
};

// The size is measured before the failed move, so the administrator step can still report the
// bytes.
struct Kept {
    std::string path;
    std::int64_t bytes;
};

// The package manager's part. True when the package is gone.
bool removePackage(Run& run, const AppInfo& app) {
    // Success writes a deleted line. A cancelled password prompt counts under leftNoPassword and
    // writes nothing. Any other failure logs the trimmed message, adds it to the problems and
    // counts under leftRefused.
    const auto& c = run.context;
    std::string label;
    bool ok = false;
    bool cancelled = false;
    std::string problem;
    // The name is checked before any tool or shell sees it. A source outside apt, flatpak and snap
    // falls through every branch with an empty problem, which becomes "the package manager
    // refused".
    if (!validPackageName(app.source, app.package)) {
        problem = "its package name isn't one the package manager accepts";
        label = app.source + ":" + app.package;
    } else if (app.source == "apt") {
        label = "apt:" + app.package;
        // Never purge: the system-wide settings stay, as a plain remove leaves them.
        // An update running meanwhile holds the lock: wait for it rather than fail.
        const auto outcome = c.admin.runAdminScript(
            "DEBIAN_FRONTEND=noninteractive /usr/bin/apt-get -o DPkg::Lock::Timeout=120 remove -y "
            "-- " +
            shellQuote(app.package));
        ok = outcome.ok;
        cancelled = outcome.cancelled;
        problem = outcome.message;
    } else if (app.source == "flatpak") {
        label = "flatpak:" + (app.flatpakRef.empty() ? app.package : app.flatpakRef);
        ToolOptions options;
        options.timeLimit = 300s;
        // Without --delete-data: the app's data goes to the Trash with the rest, or stays.
        const auto result =
            c.tools.runTool(kFlatpak,
                            {"uninstall", app.installation == "user" ? "--user" : "--system", "-y",
                             "--noninteractive", app.package},
                            options);
        // Success needs the tool to run, to exit 0 and not to time out. The failure message
        // prefers stderr and falls back to stdout.
        ok = result && result->status == 0 && !result->timedOut;
        if (!ok)
            problem = result ? (result->err.empty() ? result->out : result->err)
                             : "flatpak isn't installed";
    } else if (app.source == "snap") {
        label = "snap:" + app.package;
        const auto outcome =
            c.admin.runAdminScript(std::string(kSnap) + " remove " + shellQuote(app.package));
        ok = outcome.ok;
        cancelled = outcome.cancelled;
        problem = outcome.message;
    }
    if (ok) {
        run.log(deletedLine(run.now(), "uninstall-package", 0, label));
        return true;
    }
    if (cancelled) {
        ++run.report.leftNoPassword;
        return false;
    }
    // Trailing newlines and spaces are stripped, so the message fits on one log line and in the
    // toast.
    while (!problem.empty() && (problem.back() == '\n' || problem.back() == ' '))
        problem.pop_back();
    if (problem.empty()) problem = "the package manager refused";
    run.log(failedLine(run.now(), "uninstall-package", 0, label, problem));
    run.report.problems.push_back(problem);
    ++run.report.leftRefused;
    return false;
}

// The size is taken before the move, while the path still exists. A successful move is logged and
// its bytes counted. A failure that needs root is held in `kept` without a log line; any other
// failure is logged and counted under leftRefused.
void trashItem(Run& run, const std::string& path, std::vector<Kept>& kept) {
    if (!existsItself(path)) return;  // gone already: nothing to move, nothing to log
    const auto bytes = run.context.itemSize(path);
    const auto moved = run.context.trash.moveToTrash(path);
    if (moved.ok) {
        run.log(trashedLine(run.now(), "uninstall", bytes, path, moved.trashedPath));
        run.report.bytes += bytes;
        return;
    }
    if (run.context.needsRoot(path)) {
        kept.push_back({path, bytes});
        return;
    }
    run.log(failedLine(run.now(), "uninstall", bytes, path, moved.error));
    ++run.report.leftRefused;
}

// Asks once for all held-back items, with text that changes for one item versus several and for
// whether the helper is approved. Skipping counts every held-back item under leftNoPassword.
void administratorStep(Run& run, std::vector<Kept> kept) {
    if (kept.empty()) return;
    const auto& c = run.context;
    const bool one = kept.size() == 1;
    const bool helper = c.helper.approved();
    AlertRequest alert;
    alert.style = AlertStyle::warning;
    alert.message = one ? quoted(lastComponent(kept[0].path)) + " needs your admin password"
                        : std::to_string(kept.size()) + " items need your admin password";
    alert.informative =
        one ? "It was installed for all users, so the system won't let it be moved without "
              "permission."
            : "They were installed for all users, so the system won't let them be moved without "
              "permission.";
    if (helper) {
        alert.informative += std::string(" Continue and the approved Quenbrix helper moves ") +
                             (one ? "it" : "them") +
                             " to the Trash — no password, still reversible, exactly like "
                             "everything else here.";
    } else {
        alert.informative +=
            std::string(" Continue and the system will ask for your password, then ") +
            (one ? "it goes" : "they go") +
            " to the Trash — still reversible, exactly like everything else here.";
    }
    alert.buttons = {"Continue", "Skip"};
    // ask returns the index of the chosen button, and 0 is "Continue".
    if (c.alerts.ask(alert) != 0) {
        run.report.leftNoPassword += static_cast<int>(kept.size());
        return;
    }
    std::vector<AdminTrashItem> items;
    for (const auto& item : kept) items.push_back({item.path, item.bytes});
    // Passes uninstallAllowed as the path check, so the administrator path applies the same limits
    // as this file. "uninstall-admin" labels its manifest lines.
    const AdminTrashContext admin{
        c.home,
        c.dataHome,
        c.uid,
        c.gid,
        c.admin,
        c.helper,
        c.clock,
        c.manifest,
        "uninstall-admin",
        [&c](const std::string& path) { return uninstallAllowed(path, c.home, c.data); }};
    const auto moved = trashAsAdministrator(admin, items);
    run.report.bytes += moved.bytes;
    run.report.leftNoPassword += moved.leftNoPassword;
    run.report.leftRefused += moved.leftRefused;
    run.report.problems.insert(run.report.problems.end(), moved.problems.begin(),
                               moved.problems.end());
}

}  // namespace

// Removing or renaming an entry needs write access to its folder, so an existing item whose parent
// isn't writable by this process needs more rights.
bool lacksPermission(const std::string& path) {
    return existsItself(path) && ::access(parentOf(path).c_str(), W_OK) != 0;
}

// Collects the package from each "Remv <pkg> …" line; "Remv foo [1.0]" gives "foo". After the
// essential-packages warning, indented lines add names to `essential`. The "This should NOT be
// done" line is passed over without ending that block, and any other line ends it.
AptPreview parseAptSimulation(const ToolResult& result) {
    AptPreview preview;
    std::istringstream lines(result.out);
    std::string line;
    bool inEssential = false;
    while (std::getline(lines, line)) {
        if (line.starts_with("WARNING: The following essential packages will be removed")) {
            inEssential = true;
            continue;
        }
        if (inEssential) {
            if (line.starts_with("  ")) {
                std::istringstream words(line);
                std::string word;
                while (words >> word) preview.essential.push_back(word);
                continue;
            }
            if (!line.starts_with("This should NOT be done")) inEssential = false;
        }
        if (line.starts_with("Remv ")) {
            std::istringstream words(line.substr(5));
            std::string package;
            if (words >> package) preview.removed.push_back(package);
        }
    }
    // The preview is good only with exit 0, no timeout and at least one package to remove.
    // Otherwise the error is the first "E: " line of stderr, without its prefix, or a generic
    // message.
    preview.ok = result.status == 0 && !result.timedOut && !preview.removed.empty();
    if (!preview.ok) {
        std::istringstream errors(result.err);
        while (std::getline(errors, line)) {
            if (line.starts_with("E: ")) {
                preview.error = line.substr(3);
                break;
            }
        }
        if (preview.error.empty()) preview.error = "apt couldn't plan the removal";
    }
    return preview;
}

AptPreview previewAptRemoval(ToolRunner& tools, const std::string& package) {
    if (!validPackageName("apt", package)) return {false, {}, {}, "not a package name"};
    ToolOptions options;
    options.timeLimit = 60s;
    // "-s" makes apt-get only simulate the removal; "--" ends the options before the name.
    const auto result = tools.runTool(kAptGet, {"-s", "remove", "--", package}, options);
    if (!result) return {false, {}, {}, "apt-get isn't available"};
    return parseAptSimulation(*result);
}

// Names over 255 characters fail, and so does any unknown source. Examples: apt "libfoo2:amd64"
// passes, but an apt name needs at least two characters. Snap "foo_bar" passes as an instance
// name. A Flatpak ID needs at least three dotted parts, such as "org.example.App".
bool validPackageName(const std::string& source, const std::string& name) {
    static const std::regex apt("^[a-z0-9][a-z0-9+.-]+(:[a-z0-9-]+)?$");
    static const std::regex snap("^[a-z0-9][a-z0-9-]*(_[a-z0-9]+)?$");
    static const std::regex flatpak("^[A-Za-z_][A-Za-z0-9_-]*(\\.[A-Za-z0-9_-]+){2,}$");
    if (name.size() > 255) return false;
    if (source == "apt") return std::regex_match(name, apt);
    if (source == "snap") return std::regex_match(name, snap);
    if (source == "flatpak") return std::regex_match(name, flatpak);
    return false;
}

// Rejects "" and "/", a trailing slash, "." or ".." components, and relative paths. It accepts one
// component directly in /opt or ~/Applications, a .desktop file directly in
// /usr/local/share/applications, and otherwise whatever allowedDataPath accepts. Example:
// "/opt/App" passes, but "/opt/App/bin" fails.
bool uninstallAllowed(const std::string& path, const std::string& home, const DataRoots& roots) {
    if (path.size() <= 1 || path.ends_with('/') || path.find("/../") != std::string::npos ||
        path.ends_with("/..") || path.find("/./") != std::string::npos || !path.starts_with('/')) {
        return false;
    }
    const auto directlyIn = [&](const std::string& folder) {
        if (!path.starts_with(folder + "/")) return false;
        const auto rest = path.substr(folder.size() + 1);
        return !rest.empty() && rest.find('/') == std::string::npos && rest != "." && rest != "..";
    };
    if (directlyIn("/opt") || directlyIn(home + "/Applications")) return true;
    if (directlyIn("/usr/local/share/applications") && path.ends_with(".desktop")) return true;
    return allowedDataPath(path, roots);
}

RemovalReport removeApps(const RemovalContext& context,
                         const std::vector<RemovalRequest>& requests) {
    Run run{context, {}};
    // Ask first, wait a little, then look again: only what really quit is touched.
    std::vector<bool> asked(requests.size(), false);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (context.running.isRunning(requests[i].app)) {
            context.running.askToQuit(requests[i].app);
            asked[i] = true;
        }
    }
    if (std::find(asked.begin(), asked.end(), true) != asked.end()) {
        // Checks up to 30 times, 100 ms apart (about three seconds), and stops as soon as none of
        // the asked apps is still running.
        for (int attempt = 0; attempt < 30; ++attempt) {
            bool any = false;
            for (std::size_t i = 0; i < requests.size() && !any; ++i) {
                any = asked[i] && context.running.isRunning(requests[i].app);
            }
            if (!any) break;
            context.sleep(100ms);
        }
    }
    std::vector<Kept> kept;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto& request = requests[i];
        const auto& app = request.app;
        run.log(namedRunHeaderLine(run.now(), "Uninstall", entryName(app)));
        std::vector<std::string> items = app.files;
        items.insert(items.end(), request.data.begin(), request.data.end());
        // An app still running after the wait has each of its existing items logged as failed and
        // counted under leftRunning, and its package is left installed.
        if (asked[i] && context.running.isRunning(app)) {
            for (const auto& item : items) {
                if (!existsItself(item)) continue;
                run.log(failedLine(run.now(), "uninstall", context.itemSize(item), item,
                                   "still running"));
                ++run.report.leftRunning;
            }
            continue;
        }
        if (packaged(app)) {
            // When the package stays, its data stays with it.
            if (!removePackage(run, app)) continue;
            ++run.report.appsRemoved;
        }
        for (const auto& item : items) trashItem(run, item, kept);
    }
    // Runs once, after the loop, so held-back items from every request share a single prompt.
    administratorStep(run, std::move(kept));
    for (const auto& request : requests) {
        const auto& files = request.app.files;
        // Checked after the administrator step, so a file it moved counts as gone. A local app
        // counts as removed only when it had files and none of them still exists; data items don't
        // affect the count.
        const bool filesGone = std::none_of(files.begin(), files.end(), existsItself);
        if (packaged(request.app)) {
            // Counted by what the package manager did: its line is in the log.
            continue;
        }
        if (filesGone && !files.empty()) {
            ++run.report.appsRemoved;
            ++run.report.trashedApps;
        }
    }
    return run.report;
}

// A mix that includes any packaged app reads "Removed …" rather than "Moved … to the Trash". When
// nothing was removed, the first problem is appended. Reclaimed bytes and each nonzero left-alone
// count follow, joined by " · ".
std::string removalToast(const std::vector<RemovalRequest>& requests, const RemovalReport& report) {
    const bool allLocal = std::none_of(requests.begin(), requests.end(),
                                       [](const auto& r) { return packaged(r.app); });
    const auto n = report.appsRemoved;
    std::string text;
    if (n == 0) {
        if (requests.size() == 1) {
            text = allLocal ? "Couldn't move " + quoted(requests[0].app.name) + " to the Trash"
                            : "Couldn't remove " + quoted(requests[0].app.name);
        } else {
            text = allLocal
                       ? "Couldn't move " + std::to_string(requests.size()) + " apps to the Trash"
                       : "Couldn't remove " + std::to_string(requests.size()) + " apps";
        }
        if (!report.problems.empty()) text += " — " + report.problems.front();
    } else if (requests.size() == 1) {
        text = allLocal ? "Moved " + quoted(requests[0].app.name) + " to the Trash"
                        : "Removed " + quoted(requests[0].app.name);
    } else {
        text = allLocal ? "Moved " + std::to_string(n) + " apps to the Trash"
                        : "Removed " + std::to_string(n) + " apps";
    }
    if (report.bytes > 0) text += " — " + formatBytes(report.bytes) + " reclaimable";
    if (report.leftNoPassword > 0) {
        text += " · " + plural(report.leftNoPassword, "item") + " left alone (no password given)";
    }
    if (report.leftRunning > 0) {
        text += " · " + plural(report.leftRunning, "item") + " left alone (still running)";
    }
    if (report.leftRefused > 0) {
        text += " · " + plural(report.leftRefused, "item") + " the system wouldn't move";
    }
    return text;
}

}  // namespace qb
