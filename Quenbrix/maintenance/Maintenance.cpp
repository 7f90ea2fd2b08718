/*
 * Runs the maintenance jobs: rebuilding the Open With database, flushing whichever DNS cache is
 * running, resetting thumbnails, restarting the desktop's file manager, emptying the user's
 * trashes, and a deep run as root. Each job returns a JobOutcome holding success and a message.
 * External tools run through ToolRunner with time limits. Root work goes first to an approved
 * helper, and otherwise to a script run through AdminShell. MaintenanceEnvironment collects what
 * the jobs read from the machine; its process, mount and executable lookups are callables, so they
 * run when a job uses them.
 */
#include "maintenance/Maintenance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "maintenance/EmptyFolder.h"
#include "platform/Files.h"
#include "tidy/Running.h"

namespace qb {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSystemctl = "/usr/bin/systemctl";
constexpr const char* kResolvectl = "/usr/bin/resolvectl";
constexpr const char* kNscd = "/usr/sbin/nscd";
constexpr const char* kSync = "/usr/bin/sync";

// Cleanup units of the system's own schedule. Never apt-daily-upgrade: upgrading
// packages is not maintenance the user asked for.
constexpr std::array<const char*, 4> kMaintenanceUnits{"systemd-tmpfiles-clean.service",
                                                       "logrotate.service", "man-db.service",
                                                       "plocate-updatedb.service"};

ToolOptions limit(std::chrono::milliseconds time) {
    ToolOptions options;
    options.timeLimit = time;
    return options;
}

// lstat is used, so a link to a folder counts as absent.
bool isFolder(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Only absolute values are used; an unset or relative value gives the fallback, and trailing
// slashes are trimmed but "/" stays.
std::string xdgFolder(const char* variable, const std::string& fallback) {
    const char* value = std::getenv(variable);
    std::string path = value && value[0] == '/' ? value : fallback;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

struct FileManagerRow {
    const char* desktop;  // an entry of $XDG_CURRENT_DESKTOP, lower case
    const char* fileManager;
    std::vector<std::string> panel;
};

// GNOME's panel is the shell itself, and restarting it on Wayland ends the
// session; MATE's and Cinnamon's panels can't be restarted without keeping a
// process of ours in charge of them. Only Xfce's panel restarts itself.
const std::vector<FileManagerRow>& fileManagerTable() {
    // Built once, on the first call. A non-empty panel entry is a program followed by its
    // arguments.
    static const std::vector<FileManagerRow> rows{
        {"gnome", "/usr/bin/nautilus", {}},
        {"unity", "/usr/bin/nautilus", {}},
        {"budgie", "/usr/bin/nautilus", {}},
        {"xfce", "/usr/bin/thunar", {"/usr/bin/xfce4-panel", "-r"}},
        {"mate", "/usr/bin/caja", {}},
        {"x-cinnamon", "/usr/bin/nemo", {}},
        {"cinnamon", "/usr/bin/nemo", {}},
    };
    return rows;
}

}  // namespace

MaintenanceEnvironment productMaintenanceEnvironment(const std::string& home,
                                                     const std::string& dataHome,
                                                     const std::string& resources) {
    MaintenanceEnvironment env;
    env.home = home;
    env.dataHome = dataHome;
    env.cacheHome = xdgFolder("XDG_CACHE_HOME", home + "/.cache");
    env.resources = resources;
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    env.currentDesktop = desktop ? desktop : "";
    env.uid = ::getuid();
    // These callables read /proc and mountinfo each time a job calls them, not when the
    // environment is built.
    env.processNames = [] { return readProcessNames("/proc"); };
    env.mountPoints = [] {
        return parseMountPoints(readWholeFile("/proc/self/mountinfo").value_or(""));
    };
    env.isExecutable = [](const std::string& path) { return ::access(path.c_str(), X_OK) == 0; };
    return env;
}

JobOutcome rebuildOpenWith(const MaintenanceEnvironment& env, ToolRunner& tools) {
    bool ok = true;
    const auto applications = env.dataHome + "/applications";
    if (isFolder(applications)) {
        // The tool runs before ok is tested, so a failed step never skips the next one.
        ok = tools.runToolQuiet("/usr/bin/update-desktop-database", {"-q", applications},
                                limit(30s)) &&
             ok;
    }
    const auto mime = env.dataHome + "/mime";
    // A missing folder is not a failure: the step is skipped and ok stays as it was.
    if (isFolder(mime + "/packages")) {
        ok = tools.runToolQuiet("/usr/bin/update-mime-database", {mime}, limit(60s)) && ok;
    }
    return ok ? JobOutcome{true, "Rebuilt the Open With list"}
              : JobOutcome{false, "Couldn't rebuild Open With"};
}

std::optional<DnsFlush> findDnsCache(const MaintenanceEnvironment& env, ToolRunner& tools) {
    // With --quiet, is-active answers only through its exit status; success means systemd-resolved
    // is running, and it is chosen before nscd.
    if (tools.runToolQuiet(kSystemctl, {"is-active", "--quiet", "systemd-resolved.service"},
                           limit(10s))) {
        return DnsFlush{kResolvectl, {"flush-caches"}};
    }
    // Without a processNames callable, nscd is never found.
    const auto names = env.processNames ? env.processNames() : std::vector<std::string>{};
    if (std::find(names.begin(), names.end(), "nscd") != names.end()) {
        return DnsFlush{kNscd, {"-i", "hosts"}};
    }
    return std::nullopt;
}

JobOutcome flushDns(const MaintenanceEnvironment& env, ToolRunner& tools) {
    const auto cache = findDnsCache(env, tools);
    // When no cache is running, the job still reports success.
    if (!cache) return {true, "No DNS cache is running — nothing to flush"};
    if (tools.runToolQuiet(cache->tool, cache->args, limit(20s))) {
        return {true, "Flushed the DNS cache"};
    }
    return {false, "Couldn't flush DNS"};
}

JobOutcome resetThumbnails(const MaintenanceEnvironment& env) {
    const auto thumbnails = env.cacheHome + "/thumbnails";
    // When there is no thumbnails folder at all, the job already counts as done.
    if (!isFolder(thumbnails)) return {true, "Reset thumbnail previews"};
    std::int64_t left = 0;
    // Only the size folders' contents: the cache's own layout stays for the next thumbnails.
    for (const auto& size : {"normal", "large", "x-large", "xx-large", "fail"}) {
        const auto folder = thumbnails + "/" + size;
        if (!isFolder(folder)) continue;
        // Only the summed left count decides the outcome; size folders that are absent were
        // skipped by isFolder.
        left += emptyFolder(folder).left;
    }
    return left == 0 ? JobOutcome{true, "Reset thumbnail previews"}
                     : JobOutcome{false, "Couldn't reset thumbnail previews"};
}

std::optional<FileManagerRestart> fileManagerFor(const std::string& currentDesktop) {
    // The variable may list several names separated by colons: "ubuntu:GNOME" lowers to
    // "ubuntu:gnome", "ubuntu" has no row, and "gnome" picks nautilus. The first entry with a row
    // wins.
    std::stringstream entries(lower(currentDesktop));
    std::string entry;
    while (std::getline(entries, entry, ':')) {
        for (const auto& row : fileManagerTable()) {
            if (entry == row.desktop) return FileManagerRestart{row.fileManager, row.panel};
        }
    }
    return std::nullopt;
}

JobOutcome restartFileManager(const MaintenanceEnvironment& env, ToolRunner& tools) {
    const auto restart = fileManagerFor(env.currentDesktop);
    bool ok = false;
    if (restart) {
        // Until the panel step, the file manager's result alone decides ok.
        ok = tools.runToolQuiet(restart->fileManager, {"-q"}, limit(20s));
        if (!restart->panel.empty()) {
            const std::vector<std::string> args(restart->panel.begin() + 1, restart->panel.end());
            // For Xfce this runs xfce4-panel -r, and either step succeeding makes the job succeed;
            // a desktop with no row always fails.
            ok = tools.runToolQuiet(restart->panel.front(), args, limit(20s)) || ok;
        }
    }
    return ok ? JobOutcome{true, "Restarted the file manager"}
              : JobOutcome{false, "Couldn't restart the file manager"};
}

std::vector<std::string> presentMaintenanceUnits(ToolRunner& tools) {
    // "--" ends systemctl's options before the unit names.
    std::vector<std::string> args{"list-unit-files", "--no-legend", "--no-pager", "--"};
    args.insert(args.end(), kMaintenanceUnits.begin(), kMaintenanceUnits.end());
    const auto result = tools.runTool(kSystemctl, args, limit(20s));
    std::vector<std::string> present;
    // A missing tool or a timeout reports no units, so the deep run is reduced to sync and the DNS
    // flush.
    if (!result || result->timedOut) return present;
    std::istringstream lines(result->out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string unit;
        // Only the first word of each line, the unit name, is read.
        words >> unit;
        // Keep our own order, and only names we asked about.
        for (const auto* known : kMaintenanceUnits) {
            if (unit == known && std::find(present.begin(), present.end(), unit) == present.end()) {
                present.push_back(unit);
            }
        }
    }
    std::vector<std::string> ordered;
    // The result is rebuilt in kMaintenanceUnits order, whatever order systemctl printed.
    for (const auto* known : kMaintenanceUnits) {
        if (std::find(present.begin(), present.end(), known) != present.end()) {
            ordered.emplace_back(known);
        }
    }
    return ordered;
}

std::string deepMaintenanceScript(const std::vector<std::string>& units,
                                  const std::optional<DnsFlush>& dns) {
    std::string first;
    // With no units, sync becomes the first step and is not run a second time.
    if (units.empty()) {
        first = kSync;
    } else {
        first = std::string(kSystemctl) + " start --";
        for (const auto& unit : units) first += " " + shellQuote(unit);
    }
    // The later steps are courtesies; their status must never hide a failed first step.
    std::string script = first + "; status=$?; ";
    if (!units.empty()) script += std::string(kSync) + "; ";
    if (dns) {
        script += shellQuote(dns->tool);
        for (const auto& arg : dns->args) script += " " + shellQuote(arg);
        script += " >/dev/null 2>&1; ";
    }
    return script + "exit \"$status\"";
}

JobOutcome runDeepMaintenance(const MaintenanceEnvironment& env, ToolRunner& tools,
                              HelperConnection& helper, AdminShell& admin) {
    if (helper.approved()) {
        // The helper is used only when it is approved; an ok answer ends the job.
        const auto outcome = helper.call("runPeriodicMaintenance", {});
        if (outcome.kind == HelperOutcome::Kind::ok) return {true, kDeepMaintenanceDone};
        // A refusal or a request that ran out of time may have done part of the
        // work as root already: running it a second time is not ours to decide.
        if (outcome.kind == HelperOutcome::Kind::failed) {
            return {false, "Failed: " + outcome.message};
        }
    }
    // This point is reached when the helper is not approved or its answer is neither ok nor
    // failed; units and the DNS cache are looked up as the user before the root script is built.
    const auto script =
        deepMaintenanceScript(presentMaintenanceUnits(tools), findDnsCache(env, tools));
    const auto outcome = admin.runAdminScript(script);
    // A cancelled prompt is reported apart from a failure; an empty failure message reads
    // "unknown".
    if (outcome.cancelled) return {false, "Cancelled."};
    if (!outcome.ok) {
        return {false, "Failed: " + (outcome.message.empty() ? "unknown" : outcome.message)};
    }
    return {true, kDeepMaintenanceDone};
}

std::vector<std::string> trashFolders(const MaintenanceEnvironment& env) {
    // The home Trash is always listed first, even when it doesn't exist; a mount point's trash is
    // added only when it is a folder.
    std::vector<std::string> trashes{env.dataHome + "/Trash"};
    const auto uid = std::to_string(env.uid);
    for (const auto& point : env.mountPoints ? env.mountPoints() : std::vector<std::string>{}) {
        // For "/" the top is "", so uid 1000 gives "/.Trash/1000" and "/.Trash-1000"; for
        // "/media/usb" it gives "/media/usb/.Trash/1000" and "/media/usb/.Trash-1000".
        const auto top = point == "/" ? std::string() : point;
        for (const auto& trash : {top + "/.Trash/" + uid, top + "/.Trash-" + uid}) {
            // A trash path met twice, as when a mount point is listed twice, is added once.
            if (isFolder(trash) &&
                std::find(trashes.begin(), trashes.end(), trash) == trashes.end())
                trashes.push_back(trash);
        }
    }
    return trashes;
}

JobOutcome emptyTrashes(const MaintenanceEnvironment& env) {
    std::int64_t left = 0;
    for (const auto& trash : trashFolders(env)) {
        // A trash that is a link is someone else's folder: emptyFolder refuses it.
        for (const auto& part : {"/files", "/info"}) left += emptyFolder(trash + part).left;
    }
    // Any entry left in any trash makes the whole job fail.
    if (left > 0) return {false, "Couldn't empty the Trash — try it from your file manager"};
    return {true, "Trash emptied — space returned"};
}

std::string restoreToolPath(const MaintenanceEnvironment& env) {
    if (env.resources.empty()) return "";
    const auto tool = env.resources + "/restore-tidy.command";
    struct stat info {};
    // stat follows links, so a link to a regular file is accepted; anything else gives "".
    return ::stat(tool.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? tool : "";
}

std::optional<std::vector<std::string>> restoreToolCommand(const MaintenanceEnvironment& env,
                                                           const std::string& tool,
                                                           const std::string& option) {
    struct Terminal {
        const char* path;
        const char* separator;  // the word after which the program and its arguments follow
    };
    static constexpr std::array<Terminal, 2> kTerminals{
        {{"/usr/bin/x-terminal-emulator", "-e"}, {"/usr/bin/gnome-terminal", "--"}}};
    for (const auto& terminal : kTerminals) {
        // When isExecutable is unset, no terminal is usable and the result is nullopt.
        if (!env.isExecutable || !env.isExecutable(terminal.path)) continue;
        // The first usable terminal wins, in array order, giving for example x-terminal-emulator
        // -e <tool> <option>; an empty option adds no word.
        std::vector<std::string> command{terminal.path, terminal.separator, tool};
        if (!option.empty()) command.push_back(option);
        return command;
    }
    return std::nullopt;
}

}  // namespace qb
