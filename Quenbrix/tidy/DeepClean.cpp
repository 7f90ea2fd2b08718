#include "tidy/DeepClean.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "tidy/DeleteManifest.h"
#include "tidy/Files.h"
#include "tidy/Languages.h"

namespace qb {
namespace {

int nonEmptyComponents(const std::string& path) {
    int count = 0;
    for (std::size_t start = 0; start < path.size();) {
        const auto slash = std::min(path.find('/', start), path.size());
        if (slash > start) ++count;
        start = slash + 1;
    }
    return count;
}

bool hasParentStep(const std::string& path) {
    return path.find("/../") != std::string::npos || path.ends_with("/..");
}

// Something below `folder` (not the folder itself).
bool belowFolder(const std::string& path, const std::string& folder) {
    const auto prefix = folder + "/";
    return path.starts_with(prefix) && nonEmptyComponents(path.substr(prefix.size())) > 0;
}

// A temporary list file only its owner can read, removed again when it goes out of scope.
class ListFile {
  public:
    ListFile(const std::string& folder, const std::string& kind, const std::string& bytes) {
        std::random_device random;
        path_ = folder + "/qb-" + kind + "-" + std::to_string(random()) + ".lst";
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return;
        created_ = true;
        const bool wrote =
            ::fchmod(fd, 0600) == 0 &&
            ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
            ::fsync(fd) == 0;
        written_ = ::close(fd) == 0 && wrote;
    }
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

std::vector<std::string> eligiblePaths(const DeepCleanContext& context,
                                       const std::vector<std::string>& paths) {
    std::vector<std::string> eligible;
    for (const auto& path : paths) {
        if (deepCleanEligible(path, context.roots, context.running)) eligible.push_back(path);
    }
    return eligible;
}

std::string failureMessage(const AdminOutcome& outcome) {
    return "Deep clean failed: " + (outcome.message.empty() ? "unknown" : outcome.message);
}

const DeepCleanResult kSwitchedOff{false, "Deep clean is switched off."};
const DeepCleanResult kNothingEligible{false, "Nothing eligible for the deep clean."};
const DeepCleanResult kNotStaged{false, "Couldn't stage the deep clean."};
const DeepCleanResult kCancelled{false, "Deep clean cancelled."};

}  // namespace

bool adminPathAllowed(const std::string& path, const TidyRoots& roots) {
    if (hasParentStep(path) || !path.starts_with('/') || nonEmptyComponents(path) <= 2) {
        return false;
    }
    return belowFolder(path, roots.library + "/Caches") ||
           belowFolder(path, roots.library + "/Logs") || belowFolder(path, roots.systemLogs) ||
           (belowFolder(path, roots.applications) && path.ends_with(".lproj"));
}

bool deepCleanEligible(const std::string& path, const TidyRoots& roots,
                       const RunningNames& running) {
    if (!adminPathAllowed(path, roots)) return false;
    if (belowFolder(path, roots.library + "/Caches") ||
        belowFolder(path, roots.library + "/Logs")) {
        if (belongsToRunningApp(tidyfs::lastComponent(path), running)) return false;
    }
    if (path.ends_with(".lproj")) {
        const auto app = appNameInPath(path);
        if (!app.empty() && belongsToRunningApp(app, running)) return false;
    }
    return true;
}

std::string quarantineCommand(const std::string& listFile) {
    return "/usr/bin/xargs -0 -n 2 /bin/sh -c "
           "'/bin/mkdir -p -- \"${2%/*}\" && /bin/mv -n -- \"$1\" \"$2\"' sh < " +
           shellQuote(listFile);
}

std::string deleteCommand(const std::string& listFile) {
    return "/usr/bin/xargs -0 /bin/rm -rf < " + shellQuote(listFile);
}

std::string emptyDeleteMeCommand(const std::string& deleteMe) {
    return "/bin/rm -rf " + shellQuote(deleteMe) + "/*";
}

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
    std::string pairs;
    for (const auto& source : eligible) {
        pairs += source;
        pairs += '\0';
        pairs += quarantineDestination(context.roots, stamp, source);
        pairs += '\0';
    }
    const ListFile list(context.roots.temporary, "quarantine", pairs);
    if (!list.ready()) return kNotStaged;
    const auto outcome = context.admin.runAdminScript(quarantineCommand(list.path()));
    if (outcome.cancelled) return kCancelled;
    // Only moves that happened are recorded, so the restore tool never chases
    // an item that stayed where it was.
    for (const auto& source : eligible) {
        const auto destination = quarantineDestination(context.roots, stamp, source);
        if (tidyfs::exists(destination) && !tidyfs::exists(source)) {
            (void)manifestAppend(context.roots.home,
                                 quarantinedLine(context.clock.now(), source, destination));
        }
    }
    if (!outcome.ok) return {false, failureMessage(outcome)};
    return {true, "Deep-clean items moved to the delete-me folder (" +
                      std::to_string(eligible.size()) +
                      ") — reversible; empty it in Maintenance to reclaim the space"};
}

DeepCleanResult deleteDeepItems(const DeepCleanContext& context,
                                const std::vector<std::string>& paths) {
    if (!context.enabled) return kSwitchedOff;
    const auto eligible = eligiblePaths(context, paths);
    if (eligible.empty()) return kNothingEligible;
    const auto refused = paths.size() - eligible.size();
    std::string names;
    for (const auto& path : eligible) {
        names += path;
        names += '\0';
    }
    const ListFile list(context.roots.temporary, "deep-clean", names);
    if (!list.ready()) return kNotStaged;
    const auto outcome = context.admin.runAdminScript(deleteCommand(list.path()));
    if (outcome.cancelled) return kCancelled;
    if (!outcome.ok) return {false, failureMessage(outcome)};
    auto message = "Deep clean removed " + std::to_string(eligible.size()) + " item" +
                   (eligible.size() == 1 ? "" : "s");
    if (refused > 0) message += " · " + std::to_string(refused) + " refused by the allowlist";
    return {true, message};
}

DeepCleanResult emptyDeleteMe(const TidyRoots& roots, AdminShell& admin) {
    if (!tidyfs::exists(roots.deleteMe)) return {true, "The delete-me folder is already empty."};
    if (!roots.deleteMe.starts_with('/') || hasParentStep(roots.deleteMe) ||
        nonEmptyComponents(roots.deleteMe) < 3) {
        return {false, "Refusing to empty an unexpected path."};
    }
    const auto outcome = admin.runAdminScript(emptyDeleteMeCommand(roots.deleteMe));
    if (outcome.cancelled) return {false, "Cancelled."};
    if (!outcome.ok) {
        return {false,
                "Couldn't empty it: " + (outcome.message.empty() ? "unknown" : outcome.message)};
    }
    return {true, "Emptied the delete-me folder — space returned."};
}

}  // namespace qb
