#pragma once

// What starts on its own: systemd units and XDG autostart entries in the
// places third-party software installs them, read without privileges.
// No page, no JSON: plain values in, plain values out.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ToolRunner.h"

namespace qb::startup {

enum class Scope { user, sysAgent, sysDaemon };
enum class Kind { unit, autostart };

// How the entry stands, judged from its file alone plus the service manager's word.
enum class State {
    live,
    dead,        // a dangling link, a file that doesn't parse, or a TryExec program that's gone
    disabled,    // masked, or switched off by Hidden= / X-GNOME-Autostart-enabled=false
    unreadable,  // there, but we may not read it: never dead, never touched
};

struct ScopeInfo {
    Scope scope;
    std::string_view wireName;
    std::string_view description;
    std::string_view badge;
};
const ScopeInfo& scopeInfo(Scope scope);
std::optional<Scope> scopeNamed(std::string_view wireName);

// The folders read: the fixture tree in tests, "/etc" and the home folder otherwise.
struct Roots {
    std::string home;
    std::string etc = "/etc";
};

struct Folder {
    std::string path;
    Scope scope;
    Kind kind;
};
// Scan order: the user's own, then login items for everyone, then boot services.
std::vector<Folder> scannedFolders(const Roots& roots);

struct Item {
    std::string label;    // unit name or desktop-file ID, as the file is named
    std::string path;     // folder + "/" + name, links not resolved
    std::string program;  // ExecStart= / Exec=; for a dangling link, its target
    Scope scope = Scope::user;
    Kind kind = Kind::unit;
    State state = State::live;
    std::string why;         // for dead entries: what is wrong, in words for the panel
    std::string package;     // the package the definition belongs to, "" for none
    bool systemOwn = false;  // belongs to a distribution package: read-only
};

enum class Action { disable, remove };

// What may be done to an item. A packaged third-party item may only be
// switched off; the system's own, disabled and unreadable ones are left alone.
std::set<Action> allowedActions(const Item& item);
// A packaged item is switched off in place, never moved.
bool disablesInPlace(const Item& item);

// ---- Reading one file --------------------------------------------------------

inline constexpr std::size_t kMaxDefinitionBytes = 1u << 20;

struct Definition {
    std::string program;
    std::string tryExec;
    bool hidden = false;  // Hidden=true or X-GNOME-Autostart-enabled=false
};
// Unit syntax through GKeyFile: ";" comments and backslash continuations are
// folded first; ExecStart= of [Service] (a leading "-@:+!" prefix dropped).
std::optional<Definition> parseUnit(std::string_view text);
// [Desktop Entry] with Exec=, TryExec=, Hidden= and X-GNOME-Autostart-enabled=.
std::optional<Definition> parseDesktopEntry(std::string_view text);

// Whether `program` (absolute, or a name looked up in `searchPath`) exists.
bool programExists(const std::string& program, const std::vector<std::string>& searchPath);

// ---- What the tools say ------------------------------------------------------

// `dpkg-query -S <paths>`: "pkg[:arch][, pkg…]: /path" lines → path → first package.
std::map<std::string, std::string> parseDpkgOwners(std::string_view output);

// `apt-cache policy` with no names: each source line ("500 http://… Packages")
// with the origin ("o=") of its release line.
std::map<std::string, std::string> parseAptOrigins(std::string_view output);
// `apt-cache policy <names>`: for each package, the source lines of every
// version apt knows. A package the distribution's archive carries in any
// version is the distribution's, even when the installed build has since been
// replaced there (a rebuilt "+b1").
std::map<std::string, std::vector<std::string>> parseAptPackageSources(std::string_view output);
// ID and ID_LIKE words of os-release, lower case.
std::set<std::string> parseOsReleaseIds(std::string_view text);

struct UnitStatus {
    std::string unitFileState;
    std::string activeState;
};
// `systemctl show --property=Id,UnitFileState,ActiveState <units>`: blocks
// separated by empty lines.
std::map<std::string, UnitStatus> parseSystemctlShow(std::string_view output);

inline constexpr const char* kDpkgQuery = "/usr/bin/dpkg-query";
inline constexpr const char* kAptCache = "/usr/bin/apt-cache";
inline constexpr const char* kSystemctl = "/usr/bin/systemctl";

// ---- The scan ----------------------------------------------------------------

// Reads every folder afresh and asks dpkg, apt and systemd about what it
// found; a tool that is missing or fails leaves its facts unknown (nothing
// packaged, states from the files alone).
std::vector<Item> scanStartupItems(const Roots& roots, ToolRunner& tools);

const Item* findItem(const std::vector<Item>& items, std::string_view label, std::string_view path);

}  // namespace qb::startup
