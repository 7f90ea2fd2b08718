/*
 * Finds what starts on its own by listing definition files in five folders, reading each one into
 * an Item, then refining those Items with what outside tools report. scanStartupItems drives the
 * scan: scannedFolders fixes the folders and their order, definitionPaths lists each folder's
 * files and its "*.wants" links, and readItem judges each entry from its file alone. After that,
 * applyUserOverrides, markPackages (dpkg-query, then apt-cache against the os-release IDs) and
 * markUnitStates (systemctl, once for the system manager and once with --user) change package,
 * systemOwn and state in place. The parse functions turn file text and tool output into plain
 * maps, and allowedActions derives the panel's choices from the finished Item.
 */
#include "panels/startup/StartupItems.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/Files.h"
#include "platform/Text.h"

namespace qb::startup {
namespace {

using namespace std::chrono_literals;

// scopeInfo indexes this array by the Scope's numeric value, so the rows must stay in the enum's
// order: user, sysAgent, sysDaemon.
constexpr std::array<ScopeInfo, 3> kScopes{{
    {Scope::user, "user", "Runs at your login", "login"},
    {Scope::sysAgent, "sysagent", "Runs at login, for all users", "login · all users"},
    {Scope::sysDaemon, "sysdaemon", "Runs at boot, as root", "boot · root"},
}};

// A file in a unit folder counts as a definition only if it ends in one of these suffixes; any
// other unit file is not listed.
constexpr std::array<std::string_view, 3> kUnitSuffixes{".service", ".timer", ".socket"};
constexpr std::string_view kDesktopSuffix = ".desktop";

// Where TryExec= names without a slash are looked up; fixed, so the answer
// does not depend on the environment the app was started from.
const std::vector<std::string> kProgramSearchPath{"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",
                                                  "/usr/bin",        "/sbin",          "/bin"};

bool endsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// substr clamps to the text's length, so a text shorter than the prefix compares unequal: "ab"
// against "abc" compares "ab" with "abc".
bool startsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

// Strips only spaces, tabs and carriage returns. A line that is entirely blank comes back as the
// empty string.
std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// The name must be longer than the suffix, so a file called just ".desktop" or ".service" is not a
// definition.
bool isDefinitionName(std::string_view name, Kind kind) {
    if (kind == Kind::autostart) return endsWith(name, kDesktopSuffix) && name != kDesktopSuffix;
    return std::any_of(kUnitSuffixes.begin(), kUnitSuffixes.end(), [&](std::string_view suffix) {
        return endsWith(name, suffix) && name.size() > suffix.size();
    });
}

// Returns an empty list when the folder can't be opened. Sorting makes the scan order fixed, and
// scanStartupItems keeps the first of any duplicate names, so this order decides which duplicate
// wins.
std::vector<std::string> sortedNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// lstat does not follow links, so a symlink that points at a folder is not treated as a folder.
bool isRealFolder(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The definitions a folder holds: its own files first, then the enablement
// links in its "*.wants" folders.
std::vector<std::string> definitionPaths(const Folder& folder) {
    std::vector<std::string> paths;
    const auto names = sortedNames(folder.path);
    for (const auto& name : names) {
        if (isDefinitionName(name, folder.kind)) paths.push_back(folder.path + "/" + name);
    }
    // Only unit folders have enablement links; autostart folders end here.
    if (folder.kind != Kind::unit) return paths;
    for (const auto& name : names) {
        const std::string sub = folder.path + "/" + name;
        // A "*.wants" entry that is a link, or that is not a folder, is skipped. Only one level
        // inside it is listed.
        if (!endsWith(name, ".wants") || !isRealFolder(sub)) continue;
        for (const auto& inner : sortedNames(sub)) {
            if (isDefinitionName(inner, Kind::unit)) paths.push_back(sub + "/" + inner);
        }
    }
    return paths;
}

// readlink does not null-terminate, so the returned length bounds the string. The call fails,
// giving nullopt, for a path that is not a link.
std::optional<std::string> linkTarget(const std::string& path) {
    std::array<char, 4096> buffer{};
    const auto length = ::readlink(path.c_str(), buffer.data(), buffer.size() - 1);
    if (length < 0) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// A relative target is joined to the link's parent with a slash; ".." parts are kept as they are,
// not collapsed.
std::string absoluteTarget(const std::string& linkPath, const std::string& target) {
    if (startsWith(target, "/")) return target;
    return parentOf(linkPath) + "/" + target;
}

// readDefinition starts an outcome as refused; missing is given only for the error codes that mean
// the file is not there.
enum class ReadStatus { ok, missing, refused };
struct ReadOutcome {
    ReadStatus status = ReadStatus::refused;
    std::string text;
};

// A regular file of at most kMaxDefinitionBytes, links followed; anything
// else (a folder, a FIFO, a device, something bigger) is not read at all.
ReadOutcome readDefinition(const std::string& path) {
    auto file = readSmallRegularFile(path, kMaxDefinitionBytes);
    if (file.text) return {ReadStatus::ok, std::move(*file.text)};
    // ENOENT, ENOTDIR and ELOOP count as gone; any other error counts as refused. Callers in this
    // file handle both results the same way, as a failed read.
    const bool gone = file.error == ENOENT || file.error == ENOTDIR || file.error == ELOOP;
    return {gone ? ReadStatus::missing : ReadStatus::refused, {}};
}

// GKeyFile reads the raw value: unit values are not desktop-entry strings,
// and their escapes ("\x2d") must not fail the read.
std::string rawValue(GKeyFile* file, const char* group, const char* key) {
    // Returns null when the group or the key is absent; that case becomes an empty string. A value
    // that is present has its ends trimmed.
    gchar* value = g_key_file_get_value(file, group, key, nullptr);
    if (!value) return {};
    std::string out = value;
    g_free(value);
    return trim(out);
}

// Owns one GKeyFile for its own lifetime. Copying is deleted so that the destructor frees the
// GKeyFile only once.
struct KeyFile {
    GKeyFile* file = g_key_file_new();
    ~KeyFile() { g_key_file_free(file); }
    KeyFile() = default;
    KeyFile(const KeyFile&) = delete;
    KeyFile& operator=(const KeyFile&) = delete;
    bool load(const std::string& text) {
        // Returns false when the text is not valid key-file syntax; parseUnit and
        // parseDesktopEntry turn that into nullopt.
        return g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE,
                                         nullptr) != FALSE;
    }
};

// Drops the whole leading run of these characters, however they are mixed: "-/usr/bin/a" and
// "!!@/usr/bin/a" both become "/usr/bin/a". A value made only of these characters becomes empty.
std::string withoutExecPrefixes(std::string command) {
    const auto start = command.find_first_not_of("-@:+!");
    return start == std::string::npos ? std::string() : command.substr(start);
}

}  // namespace

const ScopeInfo& scopeInfo(Scope scope) {
    return kScopes[static_cast<std::size_t>(scope)];
}

// A linear search over the three rows; an unknown wire name gives nullopt.
std::optional<Scope> scopeNamed(std::string_view wireName) {
    for (const auto& info : kScopes) {
        if (info.wireName == wireName) return info.scope;
    }
    return std::nullopt;
}

std::vector<Folder> scannedFolders(const Roots& roots) {
    // Items come out in this folder order, because scanStartupItems appends them folder by folder.
    return {
        {roots.home + "/.config/autostart", Scope::user, Kind::autostart},
        {roots.home + "/.config/systemd/user", Scope::user, Kind::unit},
        {roots.etc + "/xdg/autostart", Scope::sysAgent, Kind::autostart},
        {roots.etc + "/systemd/user", Scope::sysAgent, Kind::unit},
        {roots.etc + "/systemd/system", Scope::sysDaemon, Kind::unit},
    };
}

// The decision goes in this order. Anything systemOwn gets nothing. A dead entry may only be
// removed. A live packaged entry may only be disabled, and a live unpackaged one may be disabled
// or removed. Disabled and unreadable entries get nothing.
std::set<Action> allowedActions(const Item& item) {
    if (item.systemOwn) return {};
    switch (item.state) {
        case State::dead:
            return {Action::remove};
        case State::live:
            if (!item.package.empty()) return {Action::disable};
            return {Action::disable, Action::remove};
        case State::disabled:
        case State::unreadable:
            break;
    }
    return {};
}

bool disablesInPlace(const Item& item) {
    return !item.package.empty();
}

// A file that loads without [Service] or ExecStart= still gives a Definition, with an empty
// program; this is how timers and sockets come out. tryExec and hidden are never set for units.
std::optional<Definition> parseUnit(std::string_view text) {
    // systemd also takes ";" comments and lines continued with a backslash;
    // GKeyFile knows neither, so they are folded into its syntax first.
    std::string folded;
    // pending holds the joined pieces of lines that end in a backslash, until a line without one
    // closes them.
    std::string pending;
    for (auto& line : splitLineCopies(text)) {
        auto body = trim(line);
        // Comment lines are only recognised outside a continuation. Each one is replaced by a bare
        // "#" line, the only comment form GKeyFile accepts.
        if (pending.empty() && (startsWith(body, ";") || startsWith(body, "#"))) {
            folded += "#\n";
            continue;
        }
        // The backslash is removed and a space joins the piece to the next line: "ExecStart=/bin/a
        // \" followed by "--x" becomes "ExecStart=/bin/a  --x".
        if (endsWith(body, "\\")) {
            body.pop_back();
            pending += body + " ";
            continue;
        }
        folded += pending + body + "\n";
        pending.clear();
    }
    // If the text ends inside a continuation, the joined piece is still added, without a final
    // newline.
    folded += pending;
    KeyFile keys;
    if (!keys.load(folded)) return std::nullopt;
    Definition definition;
    definition.program = withoutExecPrefixes(rawValue(keys.file, "Service", "ExecStart"));
    return definition;
}

std::optional<Definition> parseDesktopEntry(std::string_view text) {
    KeyFile keys;
    if (!keys.load(std::string(text))) return std::nullopt;
    constexpr const char* group = "Desktop Entry";
    if (!g_key_file_has_group(keys.file, group)) return std::nullopt;
    Definition definition;
    definition.program = rawValue(keys.file, group, "Exec");
    definition.tryExec = rawValue(keys.file, group, "TryExec");
    // Both tests are exact and case-sensitive after trimming: "True" does not hide an entry, and
    // neither does an absent key.
    definition.hidden = rawValue(keys.file, group, "Hidden") == "true" ||
                        rawValue(keys.file, group, "X-GNOME-Autostart-enabled") == "false";
    return definition;
}

// Anything found that is not a folder counts as existing; execute permission is not checked. A
// name with a slash is checked directly, with stat following links. A bare name is tried in each
// searchPath folder in turn, so an empty searchPath gives false.
bool programExists(const std::string& program, const std::vector<std::string>& searchPath) {
    struct stat info {};
    if (program.find('/') != std::string::npos) {
        return ::stat(program.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
    }
    return std::any_of(searchPath.begin(), searchPath.end(), [&](const std::string& folder) {
        const auto candidate = folder + "/" + program;
        return ::stat(candidate.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
    });
}

std::map<std::string, std::string> parseDpkgOwners(std::string_view output) {
    std::map<std::string, std::string> owners;
    for (const auto& line : splitLineCopies(output)) {
        // "diversion by …" lines and dpkg-query's own complaints have no owner list.
        if (startsWith(line, "diversion by ") || startsWith(line, "dpkg-query:")) continue;
        // Worked line: "libfoo1:amd64, libfoo-dev: /usr/lib/x" splits at ": /". The owner list is
        // cut at the first ',' and then at the first ':', giving "libfoo1". The key is
        // "/usr/lib/x".
        const auto split = line.find(": /");
        if (split == std::string::npos || split == 0) continue;
        std::string first = line.substr(0, split);
        first = first.substr(0, first.find(','));
        first = trim(first.substr(0, first.find(':')));
        // An owner containing a space is a message, not a package name.
        if (first.empty() || first.find(' ') != std::string::npos) continue;
        // emplace keeps the first owner seen for a path; a later line for the same path does not
        // replace it.
        owners.emplace(line.substr(split + 2), first);
    }
    return owners;
}

std::map<std::string, std::string> parseAptOrigins(std::string_view output) {
    std::map<std::string, std::string> origins;
    std::string source;
    for (const auto& line : splitLineCopies(output)) {
        const auto body = trim(line);
        // A line that starts with a digit after trimming (a priority) opens a source. The whole
        // trimmed line is the key, and it must match the source lines parseAptPackageSources
        // collects.
        if (!body.empty() && std::isdigit(static_cast<unsigned char>(body[0]))) {
            source = body;
            continue;
        }
        if (source.empty() || !startsWith(body, "release ")) continue;
        // Skips the 8 characters of "release ". A later "o=" field overwrites an earlier one, and
        // a source whose release line has no "o=" is never added to the map.
        std::stringstream fields(body.substr(8));
        std::string field;
        while (std::getline(fields, field, ',')) {
            if (startsWith(field, "o=")) origins[source] = field.substr(2);
        }
    }
    return origins;
}

std::map<std::string, std::vector<std::string>> parseAptPackageSources(std::string_view output) {
    std::map<std::string, std::vector<std::string>> sources;
    std::string package;
    for (const auto& line : splitLineCopies(output)) {
        // A package header is a line that is not indented and ends in ':'. "foo:amd64:" loses its
        // final colon and is then cut at the next ':', giving "foo".
        if (!line.empty() && line[0] != ' ' && endsWith(line, ":")) {
            package = line.substr(0, line.size() - 1);
            package = package.substr(0, package.find(':'));
            // Creates the entry even if no source lines follow, so the package is known to have
            // none.
            sources[package];
            continue;
        }
        // A source line is a priority and a location ("500 http://… Packages",
        // "100 /var/lib/dpkg/status"); version lines carry no "/".
        const auto body = trim(line);
        if (!package.empty() && !body.empty() &&
            std::isdigit(static_cast<unsigned char>(body[0])) &&
            body.find('/') != std::string::npos) {
            // A source listed under several versions is pushed once for each version; markPackages
            // checks every element, so duplicates do no harm.
            sources[package].push_back(body);
        }
    }
    return sources;
}

std::set<std::string> parseOsReleaseIds(std::string_view text) {
    std::set<std::string> ids;
    for (const auto& line : splitLineCopies(text)) {
        std::string value;
        if (startsWith(line, "ID="))
            value = line.substr(3);
        else if (startsWith(line, "ID_LIKE="))
            value = line.substr(8);
        else
            continue;
        // Both kinds of quotes are removed before splitting on whitespace: ID_LIKE="Ubuntu debian"
        // gives "ubuntu" and "debian".
        value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
        value.erase(std::remove(value.begin(), value.end(), '\''), value.end());
        std::stringstream words(value);
        std::string word;
        while (words >> word) {
            std::transform(word.begin(), word.end(), word.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            ids.insert(word);
        }
    }
    return ids;
}

// Each block is stored under its Id= value. A block without an Id is dropped, and a later block
// with the same Id replaces the earlier one.
std::map<std::string, UnitStatus> parseSystemctlShow(std::string_view output) {
    std::map<std::string, UnitStatus> states;
    std::string id;
    UnitStatus status;
    const auto flush = [&] {
        if (!id.empty()) states[id] = status;
        id.clear();
        status = {};
    };
    for (const auto& line : splitLineCopies(output)) {
        if (line.empty()) {
            flush();
            continue;
        }
        const auto equals = line.find('=');
        // Lines without '=' are ignored.
        if (equals == std::string::npos) continue;
        const auto key = line.substr(0, equals);
        const auto value = line.substr(equals + 1);
        if (key == "Id")
            id = value;
        else if (key == "UnitFileState")
            status.unitFileState = value;
        else if (key == "ActiveState")
            status.activeState = value;
    }
    // Stores the last block when the output does not end in an empty line.
    flush();
    return states;
}

namespace {

// The checks run in a fixed order: the entry itself (lstat), a link to /dev/null, a dangling link,
// the read, the parse, then Hidden= and TryExec=. An entry that passes all of them keeps the
// default live state.
Item readItem(const std::string& path, const Folder& folder) {
    Item item;
    item.label = lastComponent(path);
    item.path = path;
    item.scope = folder.scope;
    item.kind = folder.kind;
    struct stat info {};
    // The entry may have gone since the listing, or it may be unreachable; either way it is
    // unreadable, never dead.
    if (::lstat(path.c_str(), &info) != 0) {
        item.state = State::unreadable;
        return item;
    }
    if (S_ISLNK(info.st_mode)) {
        const auto target = linkTarget(path).value_or("");
        if (target == "/dev/null") {
            item.state = State::disabled;  // masked
            return item;
        }
        struct stat followed {};
        // Only ENOENT and ENOTDIR make a link dangling. Other stat errors fall through, so the
        // read below judges the entry.
        if (::stat(path.c_str(), &followed) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
            item.state = State::dead;
            // The raw target, which may be relative, is kept as the program so the panel can show
            // where the link pointed.
            item.program = target;
            item.why = "points at " + target + " — which no longer exists";
            return item;
        }
    }
    const auto read = readDefinition(path);
    if (read.status != ReadStatus::ok) {
        item.state = State::unreadable;
        return item;
    }
    const auto definition =
        folder.kind == Kind::unit ? parseUnit(read.text) : parseDesktopEntry(read.text);
    // A parse failure makes the entry dead, unlike a failed read, which makes it unreadable.
    if (!definition) {
        item.state = State::dead;
        item.why = "can't be read as a unit or .desktop file";
        return item;
    }
    item.program = definition->program;
    // Hidden wins over TryExec. Only the TryExec= program is looked for, and only in the fixed
    // search path; Exec= and ExecStart= are never checked.
    if (definition->hidden) {
        item.state = State::disabled;
    } else if (!definition->tryExec.empty() &&
               !programExists(definition->tryExec, kProgramSearchPath)) {
        item.state = State::dead;
        item.why = "its program " + definition->tryExec + " is missing";
    }
    return item;
}

// Every name a definition may be known to dpkg by: the entry, the link's
// target, the resolved file, and their twins across the merged /usr.
std::vector<std::string> ownershipCandidates(const Item& item) {
    // For example, a link at /etc/systemd/system/x.wants/foo.service pointing at
    // /lib/systemd/system/foo.service yields the link path, that target, the resolved path, and
    // then /usr/lib/systemd/system/foo.service as the target's twin.
    std::vector<std::string> paths{item.path};
    if (const auto target = linkTarget(item.path))
        paths.push_back(absoluteTarget(item.path, *target));
    if (const auto resolved = realPath(item.path)) paths.push_back(*resolved);
    // count is taken before the loop, so twins added inside it are not twinned again. "/usr/lib/a"
    // becomes "/lib/a", and "/lib/a" becomes "/usr/lib/a".
    const auto count = paths.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (startsWith(paths[i], "/usr/lib/"))
            paths.push_back(paths[i].substr(4));
        else if (startsWith(paths[i], "/lib/"))
            paths.push_back("/usr" + paths[i]);
    }
    return paths;
}

// dpkg-query -S treats its arguments as patterns, so paths holding wildcard characters, a
// backslash or a newline are not passed to it.
bool isPlainPath(const std::string& path) {
    return path.find_first_of("*?[]\\\n") == std::string::npos;
}

std::optional<std::string> readSmallFile(const std::string& path) {
    const auto read = readDefinition(path);
    if (read.status != ReadStatus::ok) return std::nullopt;
    return read.text;
}

// Each tool call made by the scan gets a 20-second limit.
ToolOptions quick() {
    ToolOptions options;
    options.timeLimit = 20s;
    return options;
}

void markPackages(std::vector<Item>& items, const Roots& roots, ToolRunner& tools) {
    // candidates[i] belongs to items[i], and the matching loop below relies on that parallel
    // order. All paths for all items go to a single dpkg-query run.
    std::vector<std::vector<std::string>> candidates;
    std::vector<std::string> args{"-S"};
    for (const auto& item : items) {
        candidates.push_back(ownershipCandidates(item));
        for (const auto& path : candidates.back()) {
            if (isPlainPath(path)) args.push_back(path);
        }
    }
    // Only "-S" is present, so there is nothing to ask about.
    if (args.size() == 1) return;
    // Exit status 1 only says some paths belong to nothing; the lines decide.
    const auto result = tools.runTool(kDpkgQuery, args, quick());
    if (!result || result->timedOut) return;
    const auto owners = parseDpkgOwners(result->out);
    std::set<std::string> packages;
    // For each item, the first candidate that has an owner sets its package, in
    // ownershipCandidates order.
    for (std::size_t i = 0; i < items.size(); ++i) {
        for (const auto& path : candidates[i]) {
            const auto found = owners.find(path);
            if (found == owners.end()) continue;
            items[i].package = found->second;
            packages.insert(found->second);
            break;
        }
    }
    if (packages.empty()) return;

    // Which archive each package came from. Without apt's word every packaged
    // file counts as the distribution's: read-only is the safe side.
    const auto ids = parseOsReleaseIds(readSmallFile(roots.etc + "/os-release").value_or(""));
    const auto all = tools.runTool(kAptCache, {"policy"}, quick());
    std::vector<std::string> named{"policy"};
    named.insert(named.end(), packages.begin(), packages.end());
    // The per-package query runs only after the full policy listing succeeded; both must succeed
    // for apt's answer to be used.
    const auto installed = all && all->status == 0 && !all->timedOut
                               ? tools.runTool(kAptCache, named, quick())
                               : toolNotRun();
    const bool aptKnows =
        installed && installed->status == 0 && !installed->timedOut && !ids.empty();
    const auto origins =
        aptKnows ? parseAptOrigins(all->out) : std::map<std::string, std::string>{};
    const auto sources = aptKnows ? parseAptPackageSources(installed->out)
                                  : std::map<std::string, std::vector<std::string>>{};
    for (auto& item : items) {
        if (item.package.empty()) continue;
        if (!aptKnows) {
            item.systemOwn = true;
            continue;
        }
        const auto found = sources.find(item.package);
        // A package that apt's output does not list stays not systemOwn.
        if (found == sources.end()) continue;
        for (const auto& source : found->second) {
            const auto origin = origins.find(source);
            if (origin == origins.end()) continue;
            std::string lower = origin->second;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            // Comparison is in lower case: an origin "Debian" becomes "debian" and matches
            // ID=debian. An origin that matches no ID leaves the item third-party, so it may still
            // be disabled.
            if (ids.count(lower)) item.systemOwn = true;
        }
    }
}

// With userManager false, only sysDaemon units are sent to the system manager. With true, user and
// sysAgent units are sent to the user manager with --user. The XOR picks exactly these.
void markUnitStates(std::vector<Item>& items, ToolRunner& tools, bool userManager) {
    std::vector<std::string> args;
    if (userManager) args.push_back("--user");
    // "--" ends the options, so a label that starts with '-' is still taken as a unit name.
    args.insert(args.end(), {"show", "--property=Id,UnitFileState,ActiveState", "--"});
    const auto before = args.size();
    for (const auto& item : items) {
        const bool ofThisManager = (item.scope == Scope::sysDaemon) != userManager;
        if (item.kind == Kind::unit && item.state == State::live && ofThisManager) {
            args.push_back(item.label);
        }
    }
    if (args.size() == before) return;
    const auto result = tools.runTool(kSystemctl, args, quick());
    // On any failure the states stay as the files gave them.
    if (!result || result->timedOut || result->status != 0) return;
    const auto states = parseSystemctlShow(result->out);
    for (auto& item : items) {
        const bool ofThisManager = (item.scope == Scope::sysDaemon) != userManager;
        if (item.kind != Kind::unit || item.state != State::live || !ofThisManager) continue;
        // The lookup needs systemctl's Id to equal the file name the label was taken from.
        const auto found = states.find(item.label);
        if (found == states.end()) continue;
        const auto& fileState = found->second.unitFileState;
        // Any state that starts with "masked" counts as masked, as does exactly "disabled"; other
        // file states leave the item live.
        if (startsWith(fileState, "masked") || fileState == "disabled")
            item.state = State::disabled;
    }
}

// A user's autostart entry with the same ID replaces the system's; when the
// user's copy switches it off, so is the system's.
void applyUserOverrides(std::vector<Item>& items) {
    // Matching is by file name alone. Only user entries already disabled by their own file count;
    // a live or dead user copy leaves the system entry as it is.
    std::set<std::string> switchedOff;
    for (const auto& item : items) {
        if (item.scope == Scope::user && item.kind == Kind::autostart &&
            item.state == State::disabled) {
            switchedOff.insert(item.label);
        }
    }
    for (auto& item : items) {
        if (item.scope == Scope::sysAgent && item.kind == Kind::autostart &&
            item.state == State::live && switchedOff.count(item.label)) {
            item.state = State::disabled;
        }
    }
}

}  // namespace

std::vector<Item> scanStartupItems(const Roots& roots, ToolRunner& tools) {
    std::vector<Item> items;
    // The key is the scope plus the file name. Because a folder's own files are listed before its
    // "*.wants" links, the file itself is kept and every later link with the same name in that
    // scope is dropped.
    std::set<std::pair<Scope, std::string>> seen;
    for (const auto& folder : scannedFolders(roots)) {
        for (const auto& path : definitionPaths(folder)) {
            // An enablement link names a unit already listed from its own file.
            if (!seen.insert({folder.scope, lastComponent(path)}).second) continue;
            items.push_back(readItem(path, folder));
        }
    }
    // Overrides use only the states readItem gave. The systemctl passes run last and touch only
    // units still live, so they never revive an entry.
    applyUserOverrides(items);
    markPackages(items, roots, tools);
    markUnitStates(items, tools, false);
    markUnitStates(items, tools, true);
    return items;
}

// Both the label and the path must match. The pointer points into items and is null when there is
// no match.
const Item* findItem(const std::vector<Item>& items, std::string_view label,
                     std::string_view path) {
    for (const auto& item : items) {
        if (item.label == label && item.path == path) return &item;
    }
    return nullptr;
}

}  // namespace qb::startup
