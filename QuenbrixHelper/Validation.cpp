/*
 * Checks the helper daemon's request arguments and turns an accepted path into a Target that holds
 * an open descriptor of the folder the item lies in. canonicalRoots opens the allowed roots:
 * system roots through realPath, and home roots walked down from the caller's home with walkDown.
 * resolveUnderRoots then matches a request path against those roots as text and walks the rest
 * from the root's descriptor. validateLaunchdPlist and validateTrashTarget chain these steps, stat
 * the final name without following it and check who owns it. The refuse functions check plain
 * names against regexes, and each refusal is a message for the user.
 */
#include "QuenbrixHelper/Validation.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <regex>

#include "shared/PathText.h"

namespace qb::helperd {
namespace {

// O_PATH gives a handle that only serves as a base for openat and fstat, and O_NOFOLLOW keeps a
// link in the last component from being followed.
constexpr int kWalkFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Empty pieces are dropped, so "a//b/" gives {"a","b"} and "" gives {}. "." and ".." are kept here
// and refused by walkDown.
std::vector<std::string> components(std::string_view relative) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= relative.size()) {
        const size_t slash = relative.find('/', start);
        const size_t end = slash == std::string_view::npos ? relative.size() : slash;
        if (end > start) parts.emplace_back(relative.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

// True only when fstat succeeds, the handle is a directory and its owner matches.
bool ownedBy(int fd, uid_t owner) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == owner;
}

// Descends from `from` through `parts`, never following a link; every level
// must be a directory owned by `owner`.
UniqueFd walkDown(int from, const std::vector<std::string>& parts, uid_t owner) {
    // The walk works on a duplicate, so the caller's descriptor stays open and untouched. With no
    // parts, the result is just this duplicate, and an empty one if the duplicate failed.
    UniqueFd current(::fcntl(from, F_DUPFD_CLOEXEC, 0));
    for (const auto& part : parts) {
        // Refusing "." and ".." keeps the walk from climbing above, or standing still at, the
        // folder it started from.
        if (!current || part == "." || part == "..") return {};
        UniqueFd next(::openat(current.get(), part.c_str(), kWalkFlags));
        if (!next || !ownedBy(next.get(), owner)) return {};
        current = std::move(next);
    }
    return current;
}

std::optional<Root> openSystemRoot(const std::string& path) {
    const auto canonical = realPath(path);
    // A root of "/" would admit everything; such a root is dropped.
    if (!canonical || *canonical == "/") return std::nullopt;
    // The opened directory's owner becomes the root's owner, so with a root-owned /opt every
    // folder walked below it must also be root's.
    UniqueFd fd(::open(canonical->c_str(), kWalkFlags));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return Root{*canonical, std::move(fd), info.st_uid, false};
}

// substr clamps to the text, so a prefix longer than the text simply doesn't match.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Another user's file that found its way into the caller's folders, or a
// second name of a file that also lives elsewhere, is not the caller's to
// hand to a root job.
bool isCallersOwn(const struct stat& item, const CallerIdentity& caller) {
    if (item.st_uid != caller.uid) return false;
    // Directories and other non-regular items pass on the owner alone, while a regular file with a
    // link count above one is refused.
    return !S_ISREG(item.st_mode) || item.st_nlink == 1;
}

size_t componentCount(std::string_view canonical) {
    // For example, "/opt/App" gives {"opt","App"}, which counts as 3.
    return 1 + components(canonical).size();  // the leading "/" counts as one
}

}  // namespace

HelperLayout linuxLayout() {
    // Each bool is inHome; entries marked true are paths relative to the caller's home.
    return HelperLayout{
        {{".config/systemd/user", true},
         {"/etc/systemd/user", false},
         {"/etc/systemd/system", false},
         {"/etc/xdg/autostart", false}},
        {{"/opt", false}, {"Applications", true}},
        {{".cache", true}, {".config", true}, {".local/share", true}},
        {".service", ".timer", ".socket", ".desktop"},
        "that isn't a systemd unit or autostart file",
    };
}

HelperLayout rootedAt(HelperLayout layout, const std::string& machineRoot) {
    for (auto* specs : {&layout.launchdRoots, &layout.applicationRoots, &layout.libraryRoots}) {
        for (auto& spec : *specs) {
            // The prefix is joined as text, so "/tmp/m" plus "/opt" gives "/tmp/m/opt". Home roots
            // and the suffixes are left as they are.
            if (!spec.inHome) spec.path = machineRoot + spec.path;
        }
    }
    return layout;
}

std::vector<Root> canonicalRoots(const std::vector<RootSpec>& specs, const CallerIdentity& caller) {
    std::vector<Root> roots;
    // The home's own path comes from the user database, which only root
    // writes; everything below it is the caller's and is walked, never resolved.
    std::string home = caller.home;
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    UniqueFd homeFd;
    if (!home.empty() && home.front() == '/' && home != "/") {
        // Only the home itself is opened following links, because its path comes from the user
        // database. If it isn't a directory owned by the caller, every home root is skipped.
        homeFd.reset(::open(home.c_str(), kWalkFlags & ~O_NOFOLLOW));
        if (homeFd && !ownedBy(homeFd.get(), caller.uid)) homeFd.reset();
    }
    for (const auto& spec : specs) {
        if (!spec.inHome) {
            if (auto root = openSystemRoot(spec.path)) roots.push_back(std::move(*root));
            continue;
        }
        if (!homeFd) continue;
        const auto parts = components(spec.path);
        // An empty spec would name the home itself, so it is skipped.
        if (parts.empty()) continue;
        UniqueFd fd = walkDown(homeFd.get(), parts, caller.uid);
        if (!fd) continue;
        // The root's text is built from the home's text and the parts, not resolved, so it matches
        // requests spelled the same way.
        std::string path = home;
        for (const auto& part : parts) path += "/" + part;
        roots.push_back(Root{std::move(path), std::move(fd), caller.uid, true});
    }
    return roots;
}

std::optional<Target> resolveUnderRoots(std::string_view path, const std::vector<Root>& roots,
                                        Depth depth) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    if (path.find("/../") != std::string_view::npos || endsWith(path, "/..")) return std::nullopt;
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    const std::string name(path.substr(slash + 1));
    if (name.empty() || name == "." || name == "..") return std::nullopt;

    // The path is matched as text and then walked from the open root one
    // component at a time without following links; it is never resolved, so
    // the answer says nothing about folders the caller could not look into.
    const std::string_view parent = slash == 0 ? std::string_view("/") : path.substr(0, slash);
    // The first root whose text matches decides the result. A failed walk returns nothing and does
    // not try later roots, so the order of the roots matters.
    for (const auto& root : roots) {
        std::string_view rest;
        if (parent == root.path) {
            rest = {};
        } else if (depth == Depth::deep && startsWith(parent, root.path + "/")) {
            rest = parent.substr(root.path.size() + 1);
        } else {
            continue;
        }
        const auto parts = components(rest);
        UniqueFd folder = walkDown(root.fd.get(), parts, root.owner);
        if (!folder) return std::nullopt;
        std::string canonical = root.path;
        for (const auto& part : parts) canonical += "/" + part;
        // Only the folder is held open. The final name is looked up later, relative to that
        // folder.
        return Target{canonical + "/" + name, std::move(folder), name, !root.inHome};
    }
    return std::nullopt;
}

bool isAcceptableLabel(std::string_view label) {
    // The pattern needs at least two characters, the first a letter or digit. A dot is also
    // required, the length is capped at 255, and "com.apple." names are refused; "a.b" passes.
    static const std::regex pattern("^[A-Za-z0-9][A-Za-z0-9._-]+$");
    if (startsWith(label, "com.apple.")) return false;
    if (label.find('.') == std::string_view::npos) return false;
    if (label.size() > 255) return false;
    return std::regex_match(label.begin(), label.end(), pattern);
}

bool isAcceptableUnitName(std::string_view unit) {
    // Template instances ("getty@tty1.service") and ":" in instance names are
    // part of systemd's own naming; nothing may start like an option.
    static const std::regex pattern("^[A-Za-z0-9_][A-Za-z0-9@:._-]+$");
    // The dot is the unit's type suffix, as in "x.service".
    if (unit.find('.') == std::string_view::npos || unit.size() > 255) return false;
    return std::regex_match(unit.begin(), unit.end(), pattern);
}

bool isAcceptableTeam(std::string_view team) {
    // Exactly ten uppercase letters or digits.
    static const std::regex pattern("^[A-Z0-9]{10}$");
    return std::regex_match(team.begin(), team.end(), pattern);
}

bool isAcceptableDomain(std::string_view domain, const CallerIdentity& caller) {
    // For uid 1000, only "system" or "gui/1000" is accepted.
    return domain == "system" || domain == "gui/" + std::to_string(caller.uid);
}

Validated validateLaunchdPlist(std::string_view path, const std::optional<CallerIdentity>& caller,
                               const HelperLayout& layout) {
    if (!caller) return std::string(kUnidentified);
    bool suffixOk = false;
    // The suffix is checked on the raw text before any folder is opened.
    for (const auto& suffix : layout.startupSuffixes) suffixOk = suffixOk || endsWith(path, suffix);
    if (!suffixOk) return layout.startupSuffixRefusal;
    auto target =
        resolveUnderRoots(path, canonicalRoots(layout.launchdRoots, *caller), Depth::direct);
    if (!target) return std::string("that path isn't a startup folder we manage");
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW stats a link itself, so a link to another user's file is judged by the
    // link's own owner.
    if (::fstatat(target->parent.get(), target->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::string("that file is no longer there");
    }
    // System-wide items skip the owner check; only home items must be the caller's own.
    if (!target->systemWide && !isCallersOwn(info, *caller)) return std::string(kNotYours);
    return std::move(*target);
}

Validated validateTrashTarget(std::string_view path, const std::optional<CallerIdentity>& caller,
                              const HelperLayout& layout) {
    if (!caller) return std::string(kUnidentified);
    auto target =
        resolveUnderRoots(path, canonicalRoots(layout.applicationRoots, *caller), Depth::direct);
    if (!target) {
        target = resolveUnderRoots(path, canonicalRoots(layout.libraryRoots, *caller), Depth::deep);
    }
    if (!target) return std::string("that path is outside what this helper may remove");
    // A path like "/opt/App" (count 3) passes, while anything with fewer components is refused.
    if (componentCount(target->path) < 3) return std::string("refusing a path that shallow");
    // The match is case-sensitive and looks at the final name only.
    if (startsWith(target->name, "Quenbrix")) {
        return std::string("Quenbrix can't uninstall itself or another Quenbrix build");
    }
    struct stat info {};
    if (::fstatat(target->parent.get(), target->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::string("that item is no longer there");
    }
    if (!target->systemWide && !isCallersOwn(info, *caller)) return std::string(kNotYours);
    return std::move(*target);
}

std::optional<std::string> refuseBootout(const std::optional<CallerIdentity>& caller,
                                         std::string_view label, std::string_view domain) {
    if (!caller) return std::string(kUnidentified);
    // The label is held to the systemd unit-name rules.
    if (!isAcceptableUnitName(label)) return std::string("that isn't a unit name we'll act on");
    if (!isAcceptableDomain(domain, *caller)) {
        return std::string("that isn't a systemd instance we'll act on");
    }
    return std::nullopt;
}

std::optional<std::string> refuseExtension(std::string_view team, std::string_view bundle) {
    if (!isAcceptableTeam(team)) return std::string("that isn't a valid team identifier");
    if (!isAcceptableLabel(bundle)) return std::string("that isn't an extension we'll remove");
    return std::nullopt;
}

}  // namespace qb::helperd
