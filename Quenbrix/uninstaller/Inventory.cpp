/*
 * Builds the list of installed applications from freedesktop desktop entries and loose AppImages,
 * then asks dpkg-query, flatpak and snap who owns each app and which version it has.
 * readDesktopEntries walks each applications root recursively and reads each .desktop file into an
 * AppInfo through GLib's key-file parser. An entry from a later root replaces one with the same
 * desktop ID from an earlier root, and AppImages in ~/Applications that no entry already claims
 * are added. identifyPackages then rewrites source, package, version and files in place, and
 * installedApps sorts the result by case-folded name. The parse functions turn each tool's text
 * output into plain maps.
 */
#include "uninstaller/Inventory.h"

#include <dirent.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>

#include "platform/Text.h"

namespace qb {
namespace {

using namespace std::chrono_literals;

// Each tool is named by its absolute path.
constexpr const char* kDpkgQuery = "/usr/bin/dpkg-query";
constexpr const char* kFlatpak = "/usr/bin/flatpak";
constexpr const char* kSnap = "/usr/bin/snap";
constexpr const char* kGroup = "Desktop Entry";

// Lets a GKeyFile live in a unique_ptr, so it is freed on every early return in readEntry.
struct KeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

// Reads a key from the [Desktop Entry] group; a missing key or any error yields "". With
// `localized`, GLib picks the variant for the current locale, such as Name[de], when one exists.
std::string keyString(GKeyFile* file, const char* key, bool localized = false) {
    gchar* value = localized ? g_key_file_get_locale_string(file, kGroup, key, nullptr, nullptr)
                             : g_key_file_get_string(file, kGroup, key, nullptr);
    std::string text = value ? value : "";
    g_free(value);
    return text;
}

// A missing or malformed value reads as false, so only an explicit true hides an entry.
bool keyTrue(GKeyFile* file, const char* key) {
    return g_key_file_get_boolean(file, kGroup, key, nullptr) == TRUE;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string withoutSuffix(const std::string& text, const std::string& suffix) {
    return text.ends_with(suffix) ? text.substr(0, text.size() - suffix.size()) : text;
}

// The program an Exec line starts: its first word that is not "env" or an assignment.
std::string execProgram(const std::string& exec) {
    gchar** words = nullptr;
    if (!g_shell_parse_argv(exec.c_str(), nullptr, &words, nullptr)) return "";
    std::string program;
    for (gchar** word = words; *word; ++word) {
        const std::string text = *word;
        if (text == "env" || text == "/usr/bin/env" || text.find('=') != std::string::npos)
            continue;
        program = text;
        break;
    }
    g_strfreev(words);
    return program;
}

// /opt/<vendor app>/… → /opt/<vendor app>: the folder a local install lives in.
std::string optFolder(const std::string& program) {
    // Example: "/opt/Vendor App/bin/run" gives "/opt/Vendor App". "/opt/run" has no second slash
    // and "/opt//x" has an empty folder name; both give "".
    if (!program.starts_with("/opt/")) return "";
    const auto slash = program.find('/', 5);
    if (slash == std::string::npos || slash == 5) return "";
    return program.substr(0, slash);
}

// System and user roots both map to "local"; identifyPackages may later change such an app to
// "apt".
const char* sourceOf(InventoryRoots::Kind kind) {
    switch (kind) {
        case InventoryRoots::Kind::flatpakSystem:
        case InventoryRoots::Kind::flatpakUser:
            return "flatpak";
        case InventoryRoots::Kind::snap:
            return "snap";
        default:
            return "local";
    }
}

// One entry of a root; nothing for entries that aren't visible applications
// (they still override an entry of the same ID from a lower root).
struct ReadEntry {
    // The key under which entries from different roots replace one another.
    std::string desktopId;
    // Empty when the entry isn't a visible application; it still replaces a same-ID entry from an
    // earlier root.
    std::optional<AppInfo> app;
    InventoryRoots::Kind kind;
};

// An unreadable file, a Type other than Application, NoDisplay or Hidden set to true, or an empty
// Name all return with `app` empty. TryExec, when present, is preferred over Exec for finding the
// program.
ReadEntry readEntry(const std::string& path, const std::string& desktopId,
                    const InventoryRoots::Root& root, const InventoryRoots& roots) {
    ReadEntry read{desktopId, std::nullopt, root.kind};
    KeyFile file(g_key_file_new());
    if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) return read;
    if (keyString(file.get(), "Type") != "Application" || keyTrue(file.get(), "NoDisplay") ||
        keyTrue(file.get(), "Hidden")) {
        return read;
    }
    AppInfo app;
    app.path = path;
    app.desktopId = desktopId;
    app.name = keyString(file.get(), "Name", true);
    if (app.name.empty()) return read;
    app.icon = keyString(file.get(), "Icon");
    app.source = sourceOf(root.kind);
    // Example: "org.example.App.desktop" gives the bundle ID "org.example.App".
    app.bundleID = withoutSuffix(desktopId, ".desktop");
    auto executable = keyString(file.get(), "TryExec");
    if (executable.empty()) executable = execProgram(keyString(file.get(), "Exec"));
    app.program = baseName(executable);
    // Only an absolute program path is kept; a bare program name leaves `executable` empty.
    if (executable.starts_with('/')) app.executable = executable;
    app.systemEntry = root.kind == InventoryRoots::Kind::system;
    if (root.kind == InventoryRoots::Kind::flatpakSystem ||
        root.kind == InventoryRoots::Kind::flatpakUser) {
        const auto flatpakId = keyString(file.get(), "X-Flatpak");
        if (!flatpakId.empty()) app.bundleID = flatpakId;
        app.package = app.bundleID;
        app.installation = root.kind == InventoryRoots::Kind::flatpakUser ? "user" : "system";
    } else if (root.kind == InventoryRoots::Kind::snap) {
        app.package = keyString(file.get(), "X-SnapInstanceName");
        // Without X-SnapInstanceName, the snap is the desktop ID up to the first underscore:
        // "firefox_firefox.desktop" gives "firefox".
        if (app.package.empty()) app.package = desktopId.substr(0, desktopId.find('_'));
    } else {
        // Only system and user entries get `files`: the entry itself, an AppImage directly in
        // ~/Applications that it runs, and its /opt folder. Example:
        // "~/Applications/Tool.AppImage" is added, but "~/Applications/sub/Tool" is not, because a
        // further slash follows.
        app.files.push_back(path);
        if (executable.starts_with(roots.appImages + "/") &&
            executable.find('/', roots.appImages.size() + 1) == std::string::npos) {
            app.files.push_back(executable);
        }
        if (const auto opt = optFolder(executable); !opt.empty()) app.files.push_back(opt);
    }
    read.app = std::move(app);
    return read;
}

// Desktop IDs are paths below the root with "/" turned into "-".
void collectEntries(const std::string& folder, const std::string& prefix,
                    const InventoryRoots::Root& root, const InventoryRoots& roots,
                    std::vector<ReadEntry>& out, int depth = 0) {
    // An unopenable folder is skipped silently. Names are sorted so that, within a root, entries
    // are read in a fixed order.
    DIR* stream = ::opendir(folder.c_str());
    if (!stream) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(stream);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const auto path = folder + "/" + name;
        struct stat info {};
        // lstat does not follow links, so a symbolic link to a folder is not descended into. A
        // link named *.desktop is still read, because loading the key file goes through the link.
        if (::lstat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            // Recursion stops below depth 4. Subfolder names become ID prefixes:
            // root/kde/foo.desktop gets the ID "kde-foo.desktop".
            if (depth < 4) collectEntries(path, prefix + name + "-", root, roots, out, depth + 1);
        } else if (name.ends_with(".desktop")) {
            out.push_back(readEntry(path, prefix + name, root, roots));
        }
    }
}

// Case-insensitive: a desktop ID starting with "quenbrix", or a program named exactly that, is
// left out of the list.
bool isOwnEntry(const AppInfo& app) {
    return lower(app.desktopId).starts_with("quenbrix") || lower(app.program) == "quenbrix";
}

// Trims only spaces and tabs; an all-blank string yields "".
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Every package-manager query in this file gets a 20-second limit.
ToolOptions quick() {
    ToolOptions options;
    options.timeLimit = 20s;
    return options;
}

}  // namespace

// The roots are listed lowest precedence first. So an entry in dataHome/applications overrides
// every other root, and a user Flatpak overrides a system one with the same ID.
InventoryRoots productInventoryRoots(const std::string& home, const std::string& dataHome) {
    using Kind = InventoryRoots::Kind;
    InventoryRoots roots;
    roots.home = home;
    // ~/Applications is where AppImage launchers and users keep AppImages on Linux.
    roots.appImages = home + "/Applications";
    roots.entries = {
        {"/usr/share/applications", Kind::system},
        {"/usr/local/share/applications", Kind::system},
        {"/var/lib/flatpak/exports/share/applications", Kind::flatpakSystem},
        {"/var/lib/snapd/desktop/applications", Kind::snap},
        {dataHome + "/flatpak/exports/share/applications", Kind::flatpakUser},
        {dataHome + "/applications", Kind::user},
    };
    return roots;
}

std::vector<AppInfo> readDesktopEntries(const InventoryRoots& roots) {
    std::vector<ReadEntry> read;
    for (const auto& root : roots.entries) collectEntries(root.path, "", root, roots, read);
    // A later root wins, a hidden entry included: that is how a user hides a system app.
    std::map<std::string, std::optional<AppInfo>> byId;
    // std::map orders apps by desktop ID, and the last root to assign an ID wins, so a hidden user
    // entry (nullopt) removes the system app of the same ID.
    for (auto& entry : read) byId[entry.desktopId] = std::move(entry.app);
    std::vector<AppInfo> apps;
    std::vector<std::string> claimed;
    for (auto& [id, app] : byId) {
        if (!app || isOwnEntry(*app)) continue;
        // Collects the files of every kept entry, so an AppImage that an entry already launches is
        // not listed a second time below.
        claimed.insert(claimed.end(), app->files.begin(), app->files.end());
        apps.push_back(std::move(*app));
    }
    DIR* stream = ::opendir(roots.appImages.c_str());
    if (stream) {
        // These names are not sorted here, because installedApps sorts everything by name
        // afterwards. "." and ".." fail the suffix test.
        while (const dirent* entry = ::readdir(stream)) {
            const std::string name = entry->d_name;
            const auto path = roots.appImages + "/" + name;
            struct stat info {};
            // The suffix is matched without regard to case. lstat with S_ISREG skips folders and
            // symbolic links, even links that point to an AppImage.
            if (!lower(name).ends_with(".appimage") || ::lstat(path.c_str(), &info) != 0 ||
                !S_ISREG(info.st_mode) ||
                std::find(claimed.begin(), claimed.end(), path) != claimed.end()) {
                continue;
            }
            AppInfo app;
            app.path = path;
            // ".AppImage" and ".appimage" have the same length, so any casing of the suffix is
            // stripped correctly: "Tool.APPIMAGE" gives "Tool".
            app.name = name.substr(0, name.size() - std::string(".AppImage").size());
            app.bundleID = app.name;
            app.program = name;
            app.source = "local";
            app.files = {path};
            apps.push_back(std::move(app));
        }
        ::closedir(stream);
    }
    return apps;
}

// Example: "libfoo, libbar: /usr/share/applications/foo.desktop" maps that path to "libfoo".
// Splitting at ": /" keeps arch-qualified names like "foo:amd64" intact. A first name containing a
// space is rejected, and a later line for the same path overwrites an earlier one.
std::map<std::string, std::string> parseDpkgOwners(const std::string& output) {
    std::map<std::string, std::string> owners;
    for (const auto& line : splitLineCopies(output)) {
        if (line.starts_with("diversion ")) continue;
        const auto separator = line.find(": /");
        if (separator == std::string::npos) continue;
        const auto packages = line.substr(0, separator);
        const auto first = packages.substr(0, packages.find(", "));
        if (!first.empty() && first.find(' ') == std::string::npos) {
            owners[line.substr(separator + 2)] = first;
        }
    }
    return owners;
}

// Splits each line at its first tab, so "foo\t1.2-3" maps "foo" to "1.2-3". Lines without a tab,
// or with an empty name, are skipped.
std::map<std::string, std::string> parseDpkgVersions(const std::string& output) {
    std::map<std::string, std::string> versions;
    for (const auto& line : splitLineCopies(output)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos || tab == 0) continue;
        versions[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return versions;
}

// Takes the first two whitespace-separated words of each row. If the first line doesn't start with
// "Name", the whole map is discarded, so output that isn't the expected table yields nothing.
std::map<std::string, std::string> parseSnapList(const std::string& output) {
    std::map<std::string, std::string> versions;
    const auto rows = splitLineCopies(output);
    for (std::size_t i = 1; i < rows.size(); ++i) {  // the first line is the header
        std::istringstream words(rows[i]);
        std::string name, version;
        if (words >> name >> version) versions[name] = version;
    }
    if (!rows.empty() && !rows[0].starts_with("Name")) versions.clear();
    return versions;
}

// Splits each line at its first colon, so values keep their own colons: "Ref:
// app/org.x.Y/x86_64/stable" gives that ref. The first occurrence of each key wins.
FlatpakInfo parseFlatpakInfo(const std::string& output) {
    FlatpakInfo info;
    for (const auto& line : splitLineCopies(output)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const auto key = trimmed(line.substr(0, colon));
        const auto value = trimmed(line.substr(colon + 1));
        if (key == "Ref" && info.ref.empty()) info.ref = value;
        if (key == "Version" && info.version.empty()) info.version = value;
    }
    return info;
}

// Works in three phases: one dpkg-query -S call for all system entries and /opt folders, then a
// version query for the packages found; one flatpak info call per Flatpak app; and one snap list
// call when any snap app exists.
void identifyPackages(std::vector<AppInfo>& apps, ToolRunner& tools) {
    // The system's menu entries, and every /opt folder an app runs from: a
    // launcher of the user's own may start a program a package installed.
    std::vector<std::string> asked;
    for (const auto& app : apps) {
        if (app.systemEntry) asked.push_back(app.path);
        for (const auto& file : app.files) {
            if (file.starts_with("/opt/") &&
                std::find(asked.begin(), asked.end(), file) == asked.end()) {
                asked.push_back(file);
            }
        }
    }
    if (!asked.empty()) {
        std::vector<std::string> args{"-S", "--"};
        args.insert(args.end(), asked.begin(), asked.end());
        // Unowned paths make it exit 1; the owned ones are still listed.
        const auto owners = tools.runTool(kDpkgQuery, args, quick());
        const auto owned = owners && !owners->timedOut ? parseDpkgOwners(owners->out)
                                                       : std::map<std::string, std::string>{};
        // A package's folder is never moved, and one dpkg couldn't vouch for in
        // time is left alone too; without dpkg at all nothing here is a package's.
        const bool unverified = owners && owners->timedOut;
        for (auto& app : apps) {
            // Example: "/opt/Tool", when owned by a package or when dpkg timed out, is dropped
            // from `files`. When dpkg couldn't run at all, `owned` is empty and `unverified` is
            // false, so the folder stays.
            std::erase_if(app.files, [&](const std::string& file) {
                return file.starts_with("/opt/") && (unverified || owned.contains(file));
            });
        }
        std::vector<std::string> packages;
        for (auto& app : apps) {
            // Only ownership of the entry's own path makes an app "apt"; a package owning its /opt
            // folder alone doesn't change its source.
            const auto owner = owned.find(app.path);
            if (owner == owned.end()) continue;
            app.source = "apt";
            app.package = owner->second;
            app.files.clear();  // a package's files are the package manager's to remove
            if (std::find(packages.begin(), packages.end(), app.package) == packages.end()) {
                packages.push_back(app.package);
            }
        }
        if (!packages.empty()) {
            std::vector<std::string> query{"-W", "-f=${Package}\t${Version}\n", "--"};
            query.insert(query.end(), packages.begin(), packages.end());
            const auto listed = tools.runTool(kDpkgQuery, query, quick());
            if (listed && !listed->timedOut) {
                const auto versions = parseDpkgVersions(listed->out);
                for (auto& app : apps) {
                    // For "foo:amd64", `bare` is "foo". The bare name is looked up first and the
                    // qualified name second, so either form in the output fills in the version.
                    const auto bare = app.package.substr(0, app.package.find(':'));
                    if (app.source != "apt") continue;
                    if (const auto found = versions.find(bare); found != versions.end()) {
                        app.version = found->second;
                    } else if (const auto qualified = versions.find(app.package);
                               qualified != versions.end()) {
                        app.version = qualified->second;
                    }
                }
            }
        }
    }
    bool anySnap = false;
    for (auto& app : apps) {
        if (app.source == "snap") anySnap = true;
        if (app.source != "flatpak") continue;
        // Each Flatpak app gets its own query, in its own installation. A failure, a timeout or a
        // nonzero exit leaves flatpakRef and version empty.
        const auto info = tools.runTool(
            kFlatpak, {"info", app.installation == "user" ? "--user" : "--system", app.bundleID},
            quick());
        if (!info || info->timedOut || info->status != 0) continue;
        const auto parsed = parseFlatpakInfo(info->out);
        app.flatpakRef = parsed.ref;
        app.version = parsed.version;
    }
    if (anySnap) {
        // A single snap list call serves all snap apps, matched by their `package`.
        const auto listed = tools.runTool(kSnap, {"list"}, quick());
        if (listed && !listed->timedOut && listed->status == 0) {
            const auto versions = parseSnapList(listed->out);
            for (auto& app : apps) {
                if (app.source != "snap") continue;
                if (const auto found = versions.find(app.package); found != versions.end()) {
                    app.version = found->second;
                }
            }
        }
    }
}

std::vector<AppInfo> installedApps(const InventoryRoots& roots, ToolRunner& tools) {
    auto apps = readDesktopEntries(roots);
    identifyPackages(apps, tools);
    // A stable sort keeps desktop-ID order among equal names. Case-folding both names before
    // g_utf8_collate gives a locale-aware order that ignores case.
    std::stable_sort(apps.begin(), apps.end(), [](const AppInfo& a, const AppInfo& b) {
        gchar* left = g_utf8_casefold(a.name.c_str(), -1);
        gchar* right = g_utf8_casefold(b.name.c_str(), -1);
        const int order = g_utf8_collate(left, right);
        g_free(left);
        g_free(right);
        return order < 0;
    });
    return apps;
}

}  // namespace qb
