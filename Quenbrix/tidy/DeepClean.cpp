/*
 * Builds and runs the administrator shell scripts of the deep clean, which moves or deletes system
 * files under a fixed set of folders. A request flows through `eligiblePaths` (the
 * `adminPathAllowed` allow-list), is written NUL-separated into a `ListFile`, hashed with
 * `sha256Hex`, and handed to `runAdminScript` as one script made of `folderChecks`, `verifiedCopy`
 * and a per-item action. The script's output is then read back for the "list changed" line and the
 * "in use: N" count. `quarantineDeepItems` also writes a manifest line for each move it can tell
 * happened, and `emptyDeleteMe` clears the delete-me folder those moves fill.
 */
#include "tidy/DeepClean.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>

#include "manifest/DeleteManifest.h"
#include "platform/Files.h"
#include "platform/FormatBytes.h"
#include "platform/Paths.h"
#include "tidy/Files.h"

namespace qb {
namespace {

// The system folders the administrator categories take items from.
constexpr std::array<std::string_view, 8> kAllowedFolders{"/var/cache/apt",
                                                          "/var/cache/PackageKit",
                                                          "/var/log",
                                                          "/var/crash",
                                                          "/var/lib/systemd/coredump",
                                                          "/usr/share/locale",
                                                          "/usr/share/man",
                                                          "/usr/share/help"};

// Printed by the script, alone on its line, when the list it was given is not the one we wrote.
constexpr std::string_view kListChanged = "the item list changed";
// Printed by the script before the number of items it left alone because they were open.
constexpr std::string_view kInUsePrefix = "in use: ";

// Counts the pieces between slashes, ignoring empty ones: "/var//log/" goes 0 (empty), "var" (1),
// empty, "log" (2), so it gives 2.
int nonEmptyComponents(std::string_view path) {
    int count = 0;
    for (std::size_t start = 0; start < path.size();) {
        const auto slash = std::min(path.find('/', start), path.size());
        if (slash > start) ++count;
        start = slash + 1;
    }
    return count;
}

// Catches a ".." piece in the middle or at the end; used with a leading-slash check, so no
// relative start has to be handled here.
bool hasParentStep(const std::string& path) {
    return path.find("/../") != std::string::npos || path.ends_with("/..");
}

// Something below `folder` (not the folder itself).
bool belowFolder(std::string_view path, std::string_view folder) {
    // `path` is already relative to the system root. With folder "/var/log": "/var/log/syslog" is
    // longer than 9, has '/' at index 8 and one piece after, so true; "/var/log/" is not longer
    // than 9, "/var/logs/x" fails the '/' test, and "/var/log//" has no non-empty piece left.
    return path.size() > folder.size() + 1 && path.starts_with(folder) &&
           path[folder.size()] == '/' && nonEmptyComponents(path.substr(folder.size())) > 0;
}

// A temporary list file only its owner can read, removed again when it goes out of scope.
class ListFile {
  public:
    // The random suffix plus O_EXCL means an existing file is never opened and reused; if open
    // fails nothing is created, so `ready()` stays false and the destructor unlinks nothing.
    ListFile(const std::string& folder, const std::string& kind, const std::string& bytes) {
        std::random_device random;
        path_ = folder + "/qb-" + kind + "-" + std::to_string(random()) + ".lst";
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return;
        created_ = true;
        // The whole list goes in one write; a short write, a failed fsync or a failed close all
        // leave `written_` false.
        const bool wrote =
            ::fchmod(fd, 0600) == 0 &&
            ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
            ::fsync(fd) == 0;
        written_ = ::close(fd) == 0 && wrote;
    }
    // Runs when the caller's scope ends, so the list outlives the administrator script that reads
    // it.
    ~ListFile() {
        if (created_) ::unlink(path_.c_str());
    }
    ListFile(const ListFile&) = delete;
    ListFile& operator=(const ListFile&) = delete;

    bool ready() const { return written_; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    bool created_ = false;
    bool written_ = false;
};

// Keeps the caller's order and drops silently whatever the allow-list refuses; callers count the
// drops by size difference.
std::vector<std::string> eligiblePaths(const DeepCleanContext& context,
                                       const std::vector<std::string>& paths) {
    std::vector<std::string> eligible;
    for (const auto& path : paths) {
        if (deepCleanEligible(path, context.roots)) eligible.push_back(path);
    }
    return eligible;
}

// Matches whole lines only: "a\nthe item list changed\n" is found, "error: the item list changed"
// is not.
bool hasLine(std::string_view text, std::string_view wanted) {
    while (!text.empty()) {
        const auto end = std::min(text.find('\n'), text.size());
        if (text.substr(0, end) == wanted) return true;
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return false;
}

// A changed list is reported alone, without the rest of the script's output; any other failure
// passes the output through, or "unknown" when it is empty.
std::string failureMessage(const AdminOutcome& outcome) {
    if (hasLine(outcome.message, kListChanged)) {
        return "Deep clean failed: " + std::string(kListChanged);
    }
    return "Deep clean failed: " + (outcome.message.empty() ? "unknown" : outcome.message);
}

// Makes sure the delete-me folder's parent (and, when `withDeleteMe`, the
// folder itself) are real folders of the system owner before anything moves;
// a link or a folder of another owner stops the script.
std::string folderChecks(const TidyRoots& roots, bool withDeleteMe) {
    // umask 077 makes every file and folder the script creates readable by its owner alone.
    std::string script = "umask 077\n";
    script += "state=" + shellQuote(parentOf(roots.deleteMe)) + "\n";
    script += "box=" + shellQuote(roots.deleteMe) + "\n";
    script += "owner=" + std::to_string(roots.systemOwner) + "\n";
    script +=
        "owned() { [ ! -L \"$1\" ] && [ -d \"$1\" ] && "
        "[ \"$(/usr/bin/stat -c %u -- \"$1\")\" = \"$owner\" ]; }\n"
        "unsafe() { printf '%s\\n' \"refusing to use $1: it is a link or not owned by root\" >&2; "
        "exit 1; }\n"
        "[ -e \"$state\" ] || [ -L \"$state\" ] || /usr/bin/mkdir -p -m 0755 -- \"$state\" || exit "
        "1\n"
        "owned \"$state\" || unsafe \"$state\"\n";
    // The chmod runs after the ownership test, so an existing delete-me folder is also brought
    // back to 0700.
    if (withDeleteMe) {
        script +=
            "[ -e \"$box\" ] || [ -L \"$box\" ] || /usr/bin/mkdir -m 0700 -- \"$box\" || exit 1\n"
            "owned \"$box\" || unsafe \"$box\"\n"
            "/usr/bin/chmod 0700 -- \"$box\" || exit 1\n";
    }
    return script;
}

// Copies the user's list into a root-only file beside the delete-me folder and
// checks it against the digest written here, before anything reads it. Then
// notes what every process holds open, so `actOnEach` can leave those alone:
// root sees the files the user's account cannot (a log the system still writes).
std::string verifiedCopy(const TidyRoots& roots, const std::string& listFile,
                         const std::string& digest, const std::string& actOnEach) {
    // Step order matters: the three temporary files are made first so the EXIT trap can remove
    // them, the list is copied and checked before any item is touched, and the open-file snapshot
    // is taken before the action runs. The action reads the copy on stdin and appends one line to
    // `$held` on fd 3 per skipped item; the script exits with the action's status after printing
    // the held count.
    return "list=$(/usr/bin/mktemp -- \"$state/list.XXXXXXXX\") || exit 1\n"
           "open=$(/usr/bin/mktemp -- \"$state/open.XXXXXXXX\") || "
           "{ /usr/bin/rm -f -- \"$list\"; exit 1; }\n"
           "held=$(/usr/bin/mktemp -- \"$state/held.XXXXXXXX\") || "
           "{ /usr/bin/rm -f -- \"$list\" \"$open\"; exit 1; }\n"
           "trap '/usr/bin/rm -f -- \"$list\" \"$open\" \"$held\"' EXIT\n"
           "/usr/bin/cat -- " +
           shellQuote(listFile) +
           " > \"$list\" || exit 1\n"
           "printf '%s  %s\\n' " +
           shellQuote(digest) +
           " \"$list\" | /usr/bin/sha256sum -c --status - || "
           "{ printf '%s\\n' '" +
           std::string(kListChanged) +
           "' >&2; exit 1; }\n"
           "/usr/bin/find " +
           shellQuote(roots.proc) +
           "/[0-9]*/fd -maxdepth 1 -type l -printf '%l\\n' 2>/dev/null > \"$open\"\n" + actOnEach +
           " < \"$list\" 3>>\"$held\"\n"
           "status=$?\n"
           "count=$(/usr/bin/wc -l < \"$held\")\n"
           "[ \"$count\" -eq 0 ] || printf '" +
           std::string(kInUsePrefix) +
           "%s\\n' \"$count\"\n"
           "exit \"$status\"\n";
}

// The per-item test the actions start with: is the item, or anything below it, held open?
constexpr std::string_view kHeldOpen =
    "if /usr/bin/grep -qxF -- \"$1\" \"$0\" || /usr/bin/grep -qF -- \"$1/\" \"$0\"; "
    "then echo held >&3; else ";

// How many items the script left alone because a process held them ("in use: N" on its output).
std::size_t heldCount(std::string_view output) {
    // Takes the first "in use: " line only. "in use: 3" gives 3; any non-digit after the prefix,
    // as in "in use: 3 ", gives 0, as does a bare prefix.
    while (!output.empty()) {
        const auto end = std::min(output.find('\n'), output.size());
        auto line = output.substr(0, end);
        output.remove_prefix(std::min(end + 1, output.size()));
        if (!line.starts_with(kInUsePrefix)) continue;
        line.remove_prefix(kInUsePrefix.size());
        std::size_t count = 0;
        for (const char c : line) {
            if (c < '0' || c > '9') return 0;
            count = count * 10 + static_cast<std::size_t>(c - '0');
        }
        return count;
    }
    return 0;
}

// For 2 held items this yields " · 2 in use, left alone"; for none, nothing is appended.
std::string inUseNote(std::size_t held) {
    return held == 0 ? "" : " · " + std::to_string(held) + " in use, left alone";
}

const DeepCleanResult kSwitchedOff{false, "Deep clean is switched off."};
const DeepCleanResult kNothingEligible{false, "Nothing eligible for the deep clean."};
const DeepCleanResult kNotStaged{false, "Couldn't stage the deep clean."};
const DeepCleanResult kCancelled{false, "Deep clean cancelled."};

}  // namespace

// With a system root of "/r", "/r/var/log/syslog" becomes "/var/log/syslog": three pieces and
// below "/var/log", so allowed. "/r/var/log" has only two pieces and is refused, so an allowed
// folder itself can never be named.
bool adminPathAllowed(const std::string& path, const TidyRoots& roots) {
    if (hasParentStep(path) || !path.starts_with(roots.system + "/")) return false;
    const std::string_view system = std::string_view(path).substr(roots.system.size());
    if (nonEmptyComponents(system) <= 2) return false;
    for (const auto folder : kAllowedFolders) {
        if (belowFolder(system, folder)) return true;
    }
    return false;
}

bool deepCleanEligible(const std::string& path, const TidyRoots& roots) {
    return adminPathAllowed(path, roots);
}

// SHA-256 fills 32 of the buffer's bytes; each becomes two lowercase hex digits, high nibble first
// (0x3a gives "3a"), the 64-character form `sha256sum -c` compares against.
std::string sha256Hex(const std::string& bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xf];
    }
    return hex;
}

// xargs hands the script two names per call: `$1` the source, `$2` the destination, and `$0` the
// open-file snapshot. A source listed exactly, or with anything open below it ("$1/" as a prefix),
// is only reported on fd 3. Otherwise the destination's parent is created and `mv -n` moves the
// item without replacing anything already there.
std::string quarantineCommand(const TidyRoots& roots, const std::string& listFile,
                              const std::string& digest) {
    return folderChecks(roots, true) +
           verifiedCopy(roots, listFile, digest,
                        "/usr/bin/xargs -0 -r -n 2 /bin/sh -c '" + std::string(kHeldOpen) +
                            "/bin/mkdir -p -- \"${2%/*}\" && /bin/mv -n -- \"$1\" \"$2\"; fi' "
                            "\"$open\"");
}

// Passes one name per call to the same held-open test, then `rm -rf`; the delete-me folder itself
// is not needed, but its parent is still checked because the temporary copies live there.
std::string deleteCommand(const TidyRoots& roots, const std::string& listFile,
                          const std::string& digest) {
    return folderChecks(roots, false) +
           verifiedCopy(roots, listFile, digest,
                        "/usr/bin/xargs -0 -r -n 1 /bin/sh -c '" + std::string(kHeldOpen) +
                            "/bin/rm -rf -- \"$1\"; fi' \"$open\"");
}

// -mindepth 1 spares the folder itself; each top-level entry is removed recursively, batched by
// `+`.
std::string emptyDeleteMeCommand(const TidyRoots& roots) {
    return folderChecks(roots, true) +
           "/usr/bin/find \"$box\" -mindepth 1 -maxdepth 1 -exec /bin/rm -rf -- {} +\n";
}

namespace {

// The delete-me folder is root's alone, so from the user's side an item moved
// into it can't be seen — only known not to be there.
bool knownAbsent(const std::string& path) {
    // Only ENOENT proves absence; a refused lstat (EACCES on root's folder) returns false.
    struct stat info {};
    return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

}  // namespace

// `source` begins with '/', so stamp "s1" and "/var/log/a.log" give
// "<delete-me>/s1/var/log/a.log", keeping the original layout under each stamp.
std::string quarantineDestination(const TidyRoots& roots, const std::string& stamp,
                                  const std::string& source) {
    return roots.deleteMe + "/" + stamp + source;
}

DeepCleanResult quarantineDeepItems(const DeepCleanContext& context,
                                    const std::vector<std::string>& paths,
                                    const std::string& stamp) {
    if (!context.enabled) return kSwitchedOff;
    const auto eligible = eligiblePaths(context, paths);
    if (eligible.empty()) return kNothingEligible;
    // Source and destination alternate, each ended by NUL, matching the script's `xargs -0 -n 2`.
    std::string pairs;
    for (const auto& source : eligible) {
        pairs += source;
        pairs += '\0';
        pairs += quarantineDestination(context.roots, stamp, source);
        pairs += '\0';
    }
    const ListFile list(context.roots.temporary, "quarantine", pairs);
    if (!list.ready()) return kNotStaged;
    const auto outcome = context.admin.runAdminScript(
        quarantineCommand(context.roots, list.path(), sha256Hex(pairs)));
    // A cancelled prompt ran nothing, so no manifest lines are written.
    if (outcome.cancelled) return kCancelled;
    // Only moves that happened are recorded, so the restore tool never chases
    // an item that stayed where it was.
    const auto manifest = context.roots.manifestFile();
    // This runs before the failure check, so a script that stopped partway still records the moves
    // it made. A line needs the source gone and the destination not proven absent.
    for (const auto& source : eligible) {
        const auto destination = quarantineDestination(context.roots, stamp, source);
        if (!tidyfs::exists(source) && !knownAbsent(destination)) {
            (void)manifestAppend(manifest,
                                 quarantinedLine(context.clock.now(), source, destination));
        }
    }
    if (!outcome.ok) return {false, failureMessage(outcome)};
    // Clamping to the eligible count keeps the unsigned subtraction from wrapping.
    const auto held = std::min(heldCount(outcome.message), eligible.size());
    return {true, "Deep-clean items moved to the delete-me folder (" +
                      std::to_string(eligible.size() - held) +
                      ") — reversible; empty it in Maintenance to reclaim the space" +
                      inUseNote(held)};
}

DeepCleanResult deleteDeepItems(const DeepCleanContext& context,
                                const std::vector<std::string>& paths) {
    if (!context.enabled) return kSwitchedOff;
    const auto eligible = eligiblePaths(context, paths);
    if (eligible.empty()) return kNothingEligible;
    // Never negative: `eligiblePaths` only removes entries.
    const auto refused = paths.size() - eligible.size();
    std::string names;
    for (const auto& path : eligible) {
        names += path;
        names += '\0';
    }
    const ListFile list(context.roots.temporary, "deep-clean", names);
    if (!list.ready()) return kNotStaged;
    const auto outcome =
        context.admin.runAdminScript(deleteCommand(context.roots, list.path(), sha256Hex(names)));
    if (outcome.cancelled) return kCancelled;
    if (!outcome.ok) return {false, failureMessage(outcome)};
    const auto held = std::min(heldCount(outcome.message), eligible.size());
    const auto removed = eligible.size() - held;
    // 1 gives "1 item", 3 gives "3 items".
    auto message =
        "Deep clean removed " + std::to_string(removed) + " item" + (removed == 1 ? "" : "s");
    if (refused > 0) message += " · " + std::to_string(refused) + " refused by the allowlist";
    return {true, message + inUseNote(held)};
}

DeepCleanResult emptyDeleteMe(const TidyRoots& roots, AdminShell& admin) {
    // The folder is checked from the user's side; when it cannot be seen at all, success is
    // reported without any script.
    if (!tidyfs::exists(roots.deleteMe)) return {true, "The delete-me folder is already empty."};
    // The path must be absolute, free of "..", and at least three pieces deep: "/var/lib/x"
    // passes, "/var/lib" is refused.
    if (!roots.deleteMe.starts_with('/') || hasParentStep(roots.deleteMe) ||
        nonEmptyComponents(roots.deleteMe) < 3) {
        return {false, "Refusing to empty an unexpected path."};
    }
    const auto outcome = admin.runAdminScript(emptyDeleteMeCommand(roots));
    if (outcome.cancelled) return {false, "Cancelled."};
    if (!outcome.ok) {
        return {false,
                "Couldn't empty it: " + (outcome.message.empty() ? "unknown" : outcome.message)};
    }
    return {true, "Emptied the delete-me folder — space returned."};
}

AlertRequest emptyDeleteMeConfirmation(const std::string& folder,
                                       std::optional<std::int64_t> bytes) {
    AlertRequest alert;
    alert.style = AlertStyle::warning;
    alert.message = "Empty the delete-me folder?";
    // The size in parentheses appears only when the caller could measure the folder.
    alert.informative = "Permanently removes everything the deep clean moved to " + folder +
                        (bytes ? " (" + formatBytes(*bytes) + ")" : std::string()) +
                        ". This is what returns the space — and it CANNOT be undone afterwards. "
                        "Anything still here can be restored with the restore tool up until you "
                        "empty it.\n\n" +
                        kPasswordPromptNote;
    alert.buttons = {"Empty It", "Cancel"};
    return alert;
}

}  // namespace qb
