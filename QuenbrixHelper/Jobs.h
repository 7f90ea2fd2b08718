#pragma once

#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuenbrixHelper/Authority.h"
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
// empty-pre-post; each step's limit below) thin local snapshots. Maintenance
// starts the system's own cleanup units that are installed (systemctl waits
// for them), then sync flushes what is cached for writing and resolvectl (or
// nscd) drops the DNS cache that is running. Linux has no system extensions:
// the third-party drivers it can remove are DKMS modules, removed for every
// kernel and then unloaded, never forced. The three limits together stay
// inside the app's wait for that job.
struct HelperTools {
    std::string systemctl = "/usr/bin/systemctl";
    std::chrono::seconds systemctlLimit{30};
    ToolStep dkmsStatus{"/usr/sbin/dkms", {"status"}, std::chrono::seconds(20)};
    ToolStep dkmsRemove{"/usr/sbin/dkms", {"remove"}, std::chrono::seconds(90)};
    ToolStep moduleUnload{"/usr/sbin/modprobe", {"-r"}, std::chrono::seconds(20)};
    std::string dkmsSourcesRoot;  // "" on the machine; a fixture folder in tests
    ToolStep thinning{"/usr/bin/snapper", {"-c", "root", "cleanup"}, std::chrono::seconds(100)};
    // Never apt-daily-upgrade: upgrading packages is not maintenance the user asked for.
    std::vector<std::string> maintenanceUnits{"systemd-tmpfiles-clean.service", "logrotate.service",
                                              "man-db.service", "plocate-updatedb.service"};
    std::chrono::seconds unitQueryLimit{20};  // each systemctl question on the way
    std::chrono::seconds maintenanceLimit{840};
    ToolStep purge{"/usr/bin/sync", {}, std::chrono::seconds(300)};
    ToolStep dnsRestart{"/usr/bin/resolvectl", {"flush-caches"}, std::chrono::seconds(30)};
    ToolStep nscdFlush{"/usr/sbin/nscd", {"-i", "hosts"}, std::chrono::seconds(30)};
};

// Everything the daemon depends on, so tests can stand in for the machine.
struct HelperConfig {
    HelperLayout layout = linuxLayout();
    HelperTools tools;
    UserLookup users = systemUserLookup;
    // Decides the jobs that act on the whole system; the daemon asks polkit.
    std::shared_ptr<Authority> authority = std::make_shared<RefusingAuthority>();
    // The installed app; see PeerCheck.h for what a connecting peer must be.
    std::string trustedClient;
    // How long a request may take to arrive after the hello.
    std::chrono::milliseconds requestWait{2000};
    // Connections served at once, in all and per user: one user can hold at
    // most her share, never every slot.
    std::size_t maxConnections = 32;
    std::size_t maxConnectionsPerUser = 2;
    std::function<std::time_t()> now = [] { return std::time(nullptr); };
};

// polkit said no.
inline constexpr const char* kNeedsAdministrator =
    "that needs an administrator — your account isn't one";
inline constexpr const char* kPromptDismissed =
    "the password prompt was closed — nothing was changed";
inline constexpr const char* kAuthorityUnavailable = "couldn't ask polkit whether you may do that";
inline constexpr const char* kBusy = "another maintenance job is still running — try again later";

// Deletes a validated file or symbolic link through its open folder; folders
// and anything else are refused, and nothing is ever removed recursively.
protocol::Reply deleteValidated(const Target& target);

// Serves one decoded request for `peer`. Path jobs are checked with the
// caller's own rights and act with them on her own items; anything of the
// whole system first needs polkit's yes. Jobs that take long run one at a
// time under `heavyJobs`.
protocol::Reply performRequest(const protocol::Request& request, const PeerProcess& peer,
                               const HelperConfig& config, std::mutex& heavyJobs);

}  // namespace qb::helperd
