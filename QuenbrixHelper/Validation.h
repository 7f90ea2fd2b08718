#pragma once

// Every argument the daemon receives is checked here before anything happens.
// The checks refuse by default: what is not positively matched is refused.
//
// A validated path is never handed on as text. The folder it lies in stays
// open (the descriptor the walk ended on) and the jobs act relative to it, so
// a link swapped in after the check cannot redirect the act.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "QuenbrixHelper/Caller.h"
#include "shared/UniqueFd.h"

namespace qb::helperd {

// One directory under which a request's path may lie. Home roots are given
// relative to the caller's home and are reached without following any link.
struct RootSpec {
    std::string path;
    bool inHome = false;
};

// Where the jobs may act on this system.
struct HelperLayout {
    // Startup item definitions: the user's own units first, then the system's.
    std::vector<RootSpec> launchdRoots;
    // Whole applications, each a direct child of one of these.
    std::vector<RootSpec> applicationRoots;
    // The user's own data folders; anything below them.
    std::vector<RootSpec> libraryRoots;
    // File name endings of a startup item definition, and the refusal for others.
    std::vector<std::string> startupSuffixes;
    std::string startupSuffixRefusal;
};

// Linux: systemd units stand in for launchd property lists (the user's
// ~/.config/systemd/user, then /etc/systemd/user and /etc/systemd/system);
// /opt and ~/Applications hold applications; ~/.cache, ~/.config and
// ~/.local/share are the user's library.
HelperLayout linuxLayout();

// The same layout with every system root moved below `machineRoot`, so its rules
// can be tried on a throwaway folder shaped like a real machine.
HelperLayout rootedAt(HelperLayout layout, const std::string& machineRoot);

// A root once opened: its canonical text, the open directory, and the owner
// that every folder walked below it must have.
struct Root {
    std::string path;
    UniqueFd fd;
    uid_t owner = 0;
    bool inHome = false;
};

// Opens the roots that exist. A system root is canonicalised with realpath
// (it is fixed configuration, and only root can change the links above it). A
// home root is walked down from the caller's home, as the user database names
// it, one level at a time without following links, each level a real
// directory owned by the caller; a home root that is a link, or that passes
// through one, is dropped, never shortened. Run it with the caller's rights.
std::vector<Root> canonicalRoots(const std::vector<RootSpec>& specs, const CallerIdentity& caller);

// A path accepted under a root: its canonical text, the open folder holding
// it and its name in that folder.
struct Target {
    std::string path;
    UniqueFd parent;
    std::string name;
    bool systemWide = false;  // under a root outside the caller's home
};

enum class Depth { direct, deep };

// The caller's path is matched against the roots as text and then walked from
// the open root one component at a time with O_NOFOLLOW, each folder owned by
// the root's owner. It is never resolved with realpath, so a refusal says
// nothing about folders the caller cannot see into.

std::optional<Target> resolveUnderRoots(std::string_view path, const std::vector<Root>& roots,
                                        Depth depth);

bool isAcceptableLabel(std::string_view label);
// A systemd unit name the stop job may be handed.
bool isAcceptableUnitName(std::string_view unit);
bool isAcceptableTeam(std::string_view team);
bool isAcceptableDomain(std::string_view domain, const CallerIdentity& caller);

using Validated = std::variant<Target, std::string>;  // the target or the refusal

// An item in the caller's home that belongs to someone else, or a regular file
// with more than one name, is refused with this.
inline constexpr const char* kNotYours = "that item isn't yours";

Validated validateLaunchdPlist(std::string_view path, const std::optional<CallerIdentity>& caller,
                               const HelperLayout& layout);
Validated validateTrashTarget(std::string_view path, const std::optional<CallerIdentity>& caller,
                              const HelperLayout& layout);

// The refusal for bootout arguments, or nothing when they are acceptable.
std::optional<std::string> refuseBootout(const std::optional<CallerIdentity>& caller,
                                         std::string_view label, std::string_view domain);
std::optional<std::string> refuseExtension(std::string_view team, std::string_view bundle);

}  // namespace qb::helperd
