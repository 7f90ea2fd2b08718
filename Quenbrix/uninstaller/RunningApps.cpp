/*
 * Detects whether an app is running and asks it to quit over the session bus. For Flatpak apps
 * isRunning first checks `flatpak ps`. It then walks the numeric entries of the proc root that
 * belong to the given uid, and matches each process either by its systemd app scope through
 * cgroupNamesApp or by its executable path against the app's files. askToQuit builds the object
 * path with busObjectPath and activates the app's "quit" action without starting an app that isn't
 * already on the bus.
 */
#include "uninstaller/RunningApps.h"

#include <dirent.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/Files.h"

namespace qb {
namespace {

using namespace std::chrono_literals;

// systemd writes a "-" inside one part of a unit name as "\x2d", so the plain
// dashes are the separators between launcher, app ID and instance.
std::string escapeUnitPart(const std::string& text) {
    std::string out;
    // Example: "org.foo-bar" becomes "org.foo\x2dbar", the form the ID takes inside a scope name.
    for (const char c : text) out += c == '-' ? std::string("\\x2d") : std::string(1, c);
    return out;
}

}  // namespace

bool cgroupNamesApp(const std::string& cgroup, const std::string& appId) {
    // An empty ID never names a scope.
    if (appId.empty()) return false;
    const auto needle = escapeUnitPart(appId);
    std::istringstream lines(cgroup);
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t start = 0;
        while (start < line.size()) {
            // Each part between slashes is a candidate unit, and the last part runs to the end of
            // the line.
            const auto slash = std::min(line.find('/', start), line.size());
            const auto unit = line.substr(start, slash - start);
            start = slash + 1;
            if (!unit.starts_with("app-") || !unit.ends_with(".scope")) continue;
            // app-<launcher>-<id>-<instance>.scope, or app-<id>-<instance>.scope
            const auto body = unit.substr(4, unit.size() - 4 - 6);
            // Tries the ID at the start of the body and after each plain dash. It is accepted only
            // when it ends the body or is followed by "-" or "@", so "org.foo" never matches
            // inside "org.foobar". Example: body "gnome-org.foo\x2dbar-123" matches "org.foo-bar"
            // at offset 6.
            for (std::size_t at = 0; at <= body.size();) {
                if (body.compare(at, needle.size(), needle) == 0 &&
                    (at + needle.size() == body.size() || body[at + needle.size()] == '-' ||
                     body[at + needle.size()] == '@')) {
                    return true;
                }
                const auto dash = body.find('-', at);
                if (dash == std::string::npos) break;
                at = dash + 1;
            }
        }
    }
    return false;
}

std::vector<std::string> parseFlatpakPs(const std::string& output) {
    std::vector<std::string> ids;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string id;
        // Only the first word of a line counts, and lines whose first word has no dot are skipped.
        if (words >> id && id.find('.') != std::string::npos) ids.push_back(id);
    }
    return ids;
}

std::string busObjectPath(const std::string& appId) {
    // Unique names such as ":1.42" are rejected, so only a well-known name gets an object path.
    if (!g_dbus_is_name(appId.c_str()) || g_dbus_is_unique_name(appId.c_str())) return "";
    // Example: "org.foo-bar" gives "/org/foo_bar". Dashes become underscores because object path
    // elements may not contain them.
    std::string path = "/" + appId;
    std::replace(path.begin(), path.end(), '.', '/');
    std::replace(path.begin(), path.end(), '-', '_');
    return g_variant_is_object_path(path.c_str()) ? path : "";
}

bool SystemRunningApps::isRunning(const AppInfo& app) {
    if (app.source == "flatpak") {
        ToolOptions options;
        options.timeLimit = 10s;
        const auto listed =
            tools_.runTool("/usr/bin/flatpak", {"ps", "--columns=application"}, options);
        // A failed or timed-out `flatpak ps` settles nothing, and the process scan below still
        // runs.
        if (listed && listed->status == 0) {
            const auto ids = parseFlatpakPs(listed->out);
            if (std::find(ids.begin(), ids.end(), app.bundleID) != ids.end()) return true;
        }
    }
    DIR* stream = ::opendir(procRoot_.c_str());
    if (!stream) return false;
    bool running = false;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto folder = procRoot_ + "/" + pid;
        struct stat info {};
        // Skips processes of other users, and processes that vanished before stat.
        if (::stat(folder.c_str(), &info) != 0 || info.st_uid != uid_) continue;
        if (cgroupNamesApp(readWholeFile(folder + "/cgroup").value_or(""), app.bundleID)) {
            running = true;
            break;
        }
        char target[4096];
        // readlink adds no terminator, so the string is built from the length it returns.
        const auto length = ::readlink((folder + "/exe").c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        const std::string exe(target, static_cast<std::size_t>(length));
        // A process belongs to the app when its executable is the app's executable, one of its
        // files, or something inside one of its folders.
        const bool own = exe == app.executable ||
                         std::any_of(app.files.begin(), app.files.end(), [&](const auto& file) {
                             return exe == file || exe.starts_with(file + "/");
                         });
        if (!app.executable.empty() || !app.files.empty()) {
            if (own) {
                running = true;
                break;
            }
        }
    }
    ::closedir(stream);
    return running;
}

bool SystemRunningApps::askToQuit(const AppInfo& app) {
    const auto path = busObjectPath(app.bundleID);
    if (path.empty()) return false;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, app.bundleID.c_str(), path.c_str(), "org.gtk.Actions", "Activate",
        g_variant_new("(sava{sv})", "quit", nullptr, nullptr), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
    g_object_unref(bus);
    // Returns true only when the app answered. An error or a timeout leaves reply null.
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace qb
