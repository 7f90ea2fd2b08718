#pragma once

#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuenbrixHelper/Caller.h"
#include "QuenbrixHelper/HelperTool.h"
#include "QuenbrixHelper/Validation.h"
#include "shared/QBHelperProtocol.h"

namespace qb::helperd {

// One tool a job runs: absolute path, arguments and its time limit.
struct ToolStep {
    std::string path;
    std::vector<std::string> args;
    std::chrono::seconds limit{30};
};

// The tools behind the jobs. On Linux: systemctl disables and stops a unit in
// place of a launchd bootout; snapper's cleanup rules (number, timeline,
// empty-pre-post; each step's limit below) thin local snapshots; anacron runs
// the daily, weekly and monthly scripts, sync flushes what is cached for
// writing and resolvectl drops the DNS cache. Linux has no system extensions:
// that job keeps its checks and answers with the missing tool.
struct HelperTools {
    std::string systemctl = "/usr/bin/systemctl";
    std::chrono::seconds systemctlLimit{30};
    ToolStep extensionRemoval{
        "/usr/bin/systemextensionsctl", {"uninstall"}, std::chrono::seconds(120)};
    ToolStep thinning{"/usr/bin/snapper", {"-c", "root", "cleanup"}, std::chrono::seconds(100)};
    ToolStep periodic{"/usr/sbin/anacron", {"-d", "-f", "-n", "-s"}, std::chrono::seconds(900)};
    ToolStep purge{"/usr/bin/sync", {}, std::chrono::seconds(300)};
    ToolStep dnsRestart{"/usr/bin/resolvectl", {"flush-caches"}, std::chrono::seconds(30)};
};

// Everything the daemon depends on, so tests can stand in for the machine.
struct HelperConfig {
    HelperLayout layout = linuxLayout();
    HelperTools tools;
    UserLookup users = systemUserLookup;
    // Members of these groups are administrators; only they get the jobs that
    // act on the whole system.
    std::vector<std::string> administratorGroups{"sudo", "wheel", "admin"};
    // The installed app; see PeerCheck.h for what a connecting peer must be.
    std::string trustedClient;
    std::chrono::milliseconds requestWait{10000};
    std::size_t maxConnections = 8;
    std::function<std::time_t()> now = [] { return std::time(nullptr); };
};

inline constexpr const char* kNeedsAdministrator =
    "that needs an administrator — your account isn't one";
inline constexpr const char* kBusy = "another maintenance job is still running — try again later";

// Deletes a validated file or symbolic link through its open folder; folders
// and anything else are refused, and nothing is ever removed recursively.
protocol::Reply deleteValidated(const Target& target);

// Serves one decoded request for the peer whose effective user id is
// `peerUid`. Jobs that take long run one at a time under `heavyJobs`.
protocol::Reply performRequest(const protocol::Request& request, uid_t peerUid,
                               const HelperConfig& config, std::mutex& heavyJobs);

}  // namespace qb::helperd
