#include "QuenbrixHelper/Jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "QuenbrixHelper/UserTrash.h"

namespace qb::helperd {
namespace {

using protocol::Operation;
using protocol::Reply;

ToolLimits limitsOf(std::chrono::seconds limit) {
    ToolLimits limits;
    limits.time = limit;
    return limits;
}

HelperToolResult run(const ToolStep& step, const std::vector<std::string>& extra = {}) {
    auto args = step.args;
    args.insert(args.end(), extra.begin(), extra.end());
    return runHelperTool(step.path, args, limitsOf(step.limit));
}

// A tool that could not start or was stopped at its limit has done nothing we
// can vouch for, whatever the job would otherwise say.
std::optional<Reply> unfinished(const std::string& path, const HelperToolResult& result) {
    if (result.status == -1) return Reply{false, result.output};
    if (result.timedOut) return Reply{false, path + " didn't finish in time"};
    return std::nullopt;
}

std::string pingText(const std::optional<CallerIdentity>& caller) {
    std::string text = "alive — running as uid=" + std::to_string(::getuid()) +
                       " euid=" + std::to_string(::geteuid()) +
                       " pid=" + std::to_string(::getpid()) + ", caller ";
    return text + (caller ? "uid=" + std::to_string(caller->uid) : std::string("unknown"));
}

// Resolves the caller and, for jobs on the whole system, insists on an administrator.
std::optional<Reply> refuseNonAdministrator(const std::optional<CallerIdentity>& caller) {
    if (!caller) return Reply{false, kUnidentified};
    if (!caller->administrator) return Reply{false, kNeedsAdministrator};
    return std::nullopt;
}

// The system manager still knows a unit whose file has gone until it reloads.
// Autostart entries and user units need nothing: sessions read them afresh.
void reloadSystemUnits(const Target& target, const HelperConfig& config) {
    const auto& name = target.name;
    const bool unit = name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") != 0;
    if (!target.systemWide || !unit || target.path.rfind("/systemd/system/") == std::string::npos)
        return;
    runHelperTool(config.tools.systemctl, {"daemon-reload"}, limitsOf(config.tools.systemctlLimit));
}

Reply trashLaunchdPlist(const std::string& path, const std::optional<CallerIdentity>& caller,
                        const HelperConfig& config) {
    auto validated = validateLaunchdPlist(path, caller, config.layout);
    if (auto* refusal = std::get_if<std::string>(&validated)) return {false, *refusal};
    const auto& target = std::get<Target>(validated);
    if (target.systemWide && !caller->administrator) return {false, kNeedsAdministrator};
    const auto moved = moveToUserTrash(target, *caller, config.now());
    if (moved.ok) reloadSystemUnits(target, config);
    return moved.ok ? Reply{true, "moved to the Trash"} : Reply{false, moved.message};
}

Reply deleteLaunchdPlist(const std::string& path, const std::optional<CallerIdentity>& caller,
                         const HelperConfig& config) {
    auto validated = validateLaunchdPlist(path, caller, config.layout);
    if (auto* refusal = std::get_if<std::string>(&validated)) return {false, *refusal};
    const auto& target = std::get<Target>(validated);
    if (target.systemWide && !caller->administrator) return {false, kNeedsAdministrator};
    auto reply = deleteValidated(target);
    if (reply.ok) reloadSystemUnits(target, config);
    return reply;
}

Reply bootout(const std::string& label, const std::string& domain,
              const std::optional<CallerIdentity>& caller, const HelperConfig& config) {
    if (auto refusal = refuseBootout(caller, label, domain)) return {false, *refusal};
    std::vector<std::string> args;
    if (domain == "system") {
        if (!caller->administrator) return {false, kNeedsAdministrator};
        // Disabling as well as stopping removes the unit's enablement links, so
        // moving its file away afterwards leaves none of them dangling.
        args = {"disable", "--now", "--", label};
    } else {
        // The caller's own service manager: systemd's name for it is user@.host.
        args = {"--user", "--machine=" + caller->name + "@.host", "stop", label};
    }
    const auto result =
        runHelperTool(config.tools.systemctl, args, limitsOf(config.tools.systemctlLimit));
    if (auto reply = unfinished(config.tools.systemctl, result)) return *reply;
    if (result.status == 0) return {true, "unloaded"};
    // A job that was not loaded is what the caller wanted: not an error.
    return {true, result.output.empty() ? "wasn't loaded" : result.output};
}

Reply removeExtension(const std::string& team, const std::string& bundle,
                      const std::optional<CallerIdentity>& caller, const HelperConfig& config) {
    if (auto refusal = refuseExtension(team, bundle)) return {false, *refusal};
    if (auto refusal = refuseNonAdministrator(caller)) return *refusal;
    const auto& step = config.tools.extensionRemoval;
    const auto result = run(step, {team, bundle});
    if (auto reply = unfinished(step.path, result)) return *reply;
    if (!result.output.empty()) return {result.status == 0, result.output};
    return result.status == 0 ? Reply{true, "uninstalled"}
                              : Reply{false, "systemextensionsctl refused it"};
}

Reply thinSnapshots(const std::optional<CallerIdentity>& caller, const HelperConfig& config,
                    std::mutex& heavyJobs) {
    if (auto refusal = refuseNonAdministrator(caller)) return *refusal;
    std::unique_lock lock(heavyJobs, std::try_to_lock);
    if (!lock) return {false, kBusy};
    // The user's own retention rules, in snapper's order: count, age, then
    // pre/post pairs that differ in nothing.
    const auto& step = config.tools.thinning;
    HelperToolResult result;
    for (const char* rule : {"number", "timeline", "empty-pre-post"}) {
        result = run(step, {rule});
        if (auto reply = unfinished(step.path, result)) return *reply;
        if (result.status != 0) break;
    }
    return {result.status == 0, result.output.empty() ? "thinned" : result.output};
}

Reply periodicMaintenance(const std::optional<CallerIdentity>& caller, const HelperConfig& config,
                          std::mutex& heavyJobs) {
    if (auto refusal = refuseNonAdministrator(caller)) return *refusal;
    std::unique_lock lock(heavyJobs, std::try_to_lock);
    if (!lock) return {false, kBusy};
    const auto& tools = config.tools;
    const auto scripts = run(tools.periodic);
    run(tools.purge);
    run(tools.dnsRestart);
    if (auto reply = unfinished(tools.periodic.path, scripts)) return *reply;
    if (scripts.status == 0) {
        return {true, "ran the maintenance scripts, purged inactive memory, restarted DNS"};
    }
    return {false,
            scripts.output.empty() ? "the periodic scripts reported a problem" : scripts.output};
}

Reply trashPath(const std::string& path, const std::optional<CallerIdentity>& caller,
                const HelperConfig& config) {
    auto validated = validateTrashTarget(path, caller, config.layout);
    if (auto* refusal = std::get_if<std::string>(&validated)) return {false, *refusal};
    const auto& target = std::get<Target>(validated);
    if (target.systemWide && !caller->administrator) return {false, kNeedsAdministrator};
    const auto moved = moveToUserTrash(target, *caller, config.now());
    return moved.ok ? Reply{true, "moved to the Trash"} : Reply{false, moved.message};
}

}  // namespace

Reply deleteValidated(const Target& target) {
    struct stat info {};
    if (::fstatat(target.parent.get(), target.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return {false, std::string("couldn't delete it: ") + std::strerror(errno)};
    }
    if (S_ISDIR(info.st_mode)) {
        return {false, std::string("couldn't delete it: ") + std::strerror(EISDIR)};
    }
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
        return {false, "couldn't delete it: it isn't a file"};
    }
    if (::unlinkat(target.parent.get(), target.name.c_str(), 0) != 0) {
        return {false, std::string("couldn't delete it: ") + std::strerror(errno)};
    }
    return {true, "deleted"};
}

Reply performRequest(const protocol::Request& request, uid_t peerUid, const HelperConfig& config,
                     std::mutex& heavyJobs) {
    const auto& args = request.arguments;
    if (args.size() != protocol::info(request.operation).argumentCount) {
        return {false, protocol::kNotUnderstood};
    }
    const auto caller = identifyCaller(peerUid, config.users, groupIds(config.administratorGroups));
    switch (request.operation) {
        case Operation::ping:
            return {true, pingText(caller)};
        case Operation::trashLaunchdPlist:
            return trashLaunchdPlist(args[0], caller, config);
        case Operation::deleteLaunchdPlist:
            return deleteLaunchdPlist(args[0], caller, config);
        case Operation::bootoutLabel:
            return bootout(args[0], args[1], caller, config);
        case Operation::uninstallSystemExtension:
            return removeExtension(args[0], args[1], caller, config);
        case Operation::thinLocalSnapshots:
            return thinSnapshots(caller, config, heavyJobs);
        case Operation::runPeriodicMaintenance:
            return periodicMaintenance(caller, config, heavyJobs);
        case Operation::trashPath:
            return trashPath(args[0], caller, config);
    }
    return {false, protocol::kNotUnderstood};
}

}  // namespace qb::helperd
