#include "QuenbrixHelper/Jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <variant>

#include "QuenbrixHelper/UserTrash.h"
#include "shared/Dkms.h"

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

// Everything about the request that a job needs.
struct Context {
    const PeerProcess& peer;
    const std::optional<CallerIdentity>& caller;
    const HelperConfig& config;
};

// polkit's verdict on a job of the whole system, as a refusal when it is no.
std::optional<Reply> refuseUnauthorized(const Context& context) {
    switch (context.config.authority->check(context.peer)) {
        case Authorization::granted:
            return std::nullopt;
        case Authorization::denied:
            return Reply{false, kNeedsAdministrator};
        case Authorization::dismissed:
            return Reply{false, kPromptDismissed};
        case Authorization::unavailable:
            return Reply{false, kAuthorityUnavailable};
    }
    return Reply{false, kAuthorityUnavailable};
}

// Checks a path with the caller's own rights, so the walk sees only what she
// could see herself, and then asks polkit when the item is the system's. polkit
// is never asked while her rights are held: a thread started then (GLib starts
// one for D-Bus) would inherit them.
template <typename Validate>
std::variant<Target, Reply> checkedTarget(const Context& context, Validate validate) {
    if (!context.caller) return Reply{false, kUnidentified};
    Validated validated = std::string(kCantActAsYou);
    {
        const auto rights = CallerRights::assume(*context.caller);
        if (!rights) return Reply{false, kCantActAsYou};
        validated = validate();
    }
    if (auto* refusal = std::get_if<std::string>(&validated)) return Reply{false, *refusal};
    auto& target = std::get<Target>(validated);
    if (target.systemWide) {
        if (auto refusal = refuseUnauthorized(context)) return *refusal;
    }
    return std::move(target);
}

Reply trashTarget(const Context& context, const Target& target) {
    const auto moved = moveToUserTrash(target, *context.caller, context.config.now());
    return moved.ok ? Reply{true, "moved to the Trash"} : Reply{false, moved.message};
}

// The system manager still knows a unit whose file has gone until it reloads.
// Autostart entries and user units need nothing: sessions read them afresh.
void reloadSystemUnits(const Target& target, const HelperConfig& config) {
    const auto& name = target.name;
    const bool unit = name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") != 0;
    if (!target.systemWide || !unit || target.path.rfind("/systemd/system/") == std::string::npos) {
        return;
    }
    runHelperTool(config.tools.systemctl, {"daemon-reload"}, limitsOf(config.tools.systemctlLimit));
}

Reply trashLaunchdPlist(const std::string& path, const Context& context) {
    auto checked = checkedTarget(
        context, [&] { return validateLaunchdPlist(path, context.caller, context.config.layout); });
    if (auto* reply = std::get_if<Reply>(&checked)) return *reply;
    const auto& target = std::get<Target>(checked);
    auto reply = trashTarget(context, target);
    if (reply.ok) reloadSystemUnits(target, context.config);
    return reply;
}

Reply deleteLaunchdPlist(const std::string& path, const Context& context) {
    auto checked = checkedTarget(
        context, [&] { return validateLaunchdPlist(path, context.caller, context.config.layout); });
    if (auto* reply = std::get_if<Reply>(&checked)) return *reply;
    const auto& target = std::get<Target>(checked);
    if (target.systemWide) {
        auto reply = deleteValidated(target);
        if (reply.ok) reloadSystemUnits(target, context.config);
        return reply;
    }
    const auto rights = CallerRights::assume(*context.caller);
    if (!rights) return {false, kCantActAsYou};
    return deleteValidated(target);
}

// systemctl's exit status for a unit that is not loaded.
constexpr int kNotLoaded = 5;

Reply bootout(const std::string& label, const std::string& domain, const Context& context) {
    const auto& caller = context.caller;
    if (auto refusal = refuseBootout(caller, label, domain)) return {false, *refusal};
    std::vector<std::string> args;
    if (domain == "system") {
        if (auto refusal = refuseUnauthorized(context)) return *refusal;
        // Disabling as well as stopping removes the unit's enablement links, so
        // moving its file away afterwards leaves none of them dangling.
        args = {"disable", "--now", "--", label};
    } else {
        // The caller's own service manager: systemd's name for it is user@.host.
        args = {"--user", "--machine=" + caller->name + "@.host", "stop", label};
    }
    const auto& tools = context.config.tools;
    const auto result = runHelperTool(tools.systemctl, args, limitsOf(tools.systemctlLimit));
    if (auto reply = unfinished(tools.systemctl, result)) return *reply;
    if (result.status == 0) return {true, "unloaded"};
    // A job that was not loaded is what the caller wanted: not an error.
    if (result.status == kNotLoaded) {
        return {true, result.output.empty() ? "wasn't loaded" : result.output};
    }
    return {false, result.output.empty() ? "systemctl couldn't stop it (exit status " +
                                               std::to_string(result.status) + ")"
                                         : result.output};
}

// The modules a DKMS package built, from its dkms.conf under /usr/src (root's
// own folder; the name and version were checked, so the path is one folder).
std::vector<std::string> modulesOf(const std::string& name, const std::string& version,
                                   const HelperTools& tools) {
    const auto path = tools.dkmsSourcesRoot + dkms::sourceFolder(name, version) + "/dkms.conf";
    std::string text;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (fd && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode)) {
        char buffer[4096];
        ssize_t got = 0;
        while (text.size() < 256 * 1024 && (got = ::read(fd.get(), buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
    }
    return dkms::builtModules(text, name);
}

// Only a module DKMS lists right now, by its exact name and version, is removed.
Reply removeExtension(const std::string& name, const std::string& version, const Context& context) {
    if (!dkms::isModuleName(name) || !dkms::isModuleVersion(version)) {
        return {false, "that isn't a DKMS module we'll remove"};
    }
    if (!context.caller) return {false, kUnidentified};
    if (auto refusal = refuseUnauthorized(context)) return *refusal;
    const auto& tools = context.config.tools;
    const auto listed = run(tools.dkmsStatus);
    if (auto reply = unfinished(tools.dkmsStatus.path, listed)) return *reply;
    if (listed.status != 0 || !dkms::lists(dkms::parseStatus(listed.output), name, version)) {
        return {false, "DKMS doesn't list " + name + " " + version};
    }
    // Read before the removal, while the package's sources are surely there.
    const auto modules = modulesOf(name, version, tools);
    const auto removed = run(tools.dkmsRemove, {"-m", name, "-v", version, "--all"});
    if (auto reply = unfinished(tools.dkmsRemove.path, removed)) return *reply;
    if (removed.status != 0) {
        return {false, removed.output.empty() ? "dkms refused it" : removed.output};
    }
    const auto unloaded = run(tools.moduleUnload, modules);
    if (unloaded.status == 0 && !unloaded.timedOut) return {true, "removed and unloaded"};
    return {true, "removed from DKMS"};
}

Reply thinSnapshots(const Context& context, std::mutex& heavyJobs) {
    if (!context.caller) return {false, kUnidentified};
    if (auto refusal = refuseUnauthorized(context)) return *refusal;
    std::unique_lock lock(heavyJobs, std::try_to_lock);
    if (!lock) return {false, kBusy};
    // The user's own retention rules, in snapper's order: count, age, then
    // pre/post pairs that differ in nothing.
    const auto& step = context.config.tools.thinning;
    HelperToolResult result;
    for (const char* rule : {"number", "timeline", "empty-pre-post"}) {
        result = run(step, {rule});
        if (auto reply = unfinished(step.path, result)) return *reply;
        if (result.status != 0) break;
    }
    return {result.status == 0, result.output.empty() ? "thinned" : result.output};
}

// One step of the maintenance run: what it did, or the truth about why not.
struct StepOutcome {
    bool ok = false;
    std::string text;
};

StepOutcome runStep(const ToolStep& step, const std::string& done, const std::string& failed) {
    const auto result = run(step);
    if (auto reply = unfinished(step.path, result)) return {false, reply->message};
    if (result.status == 0) return {true, done};
    return {false, result.output.empty() ? failed : failed + ": " + result.output};
}

// The maintenance units installed here, in our own order. systemctl lists the
// files it knows of the names asked, one per line, the unit name first; it
// exits non-zero when it knows none of them, so only whole first words count.
std::variant<std::vector<std::string>, StepOutcome> installedMaintenanceUnits(
    const HelperTools& tools) {
    std::vector<std::string> args{"list-unit-files", "--no-legend", "--no-pager", "--"};
    args.insert(args.end(), tools.maintenanceUnits.begin(), tools.maintenanceUnits.end());
    const auto result = runHelperTool(tools.systemctl, args, limitsOf(tools.unitQueryLimit));
    if (auto reply = unfinished(tools.systemctl, result)) return StepOutcome{false, reply->message};
    std::vector<std::string> listed;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string unit;
        words >> unit;
        listed.push_back(unit);
    }
    std::vector<std::string> installed;
    for (const auto& unit : tools.maintenanceUnits) {
        if (std::find(listed.begin(), listed.end(), unit) != listed.end())
            installed.push_back(unit);
    }
    return installed;
}

StepOutcome startMaintenanceUnits(const HelperTools& tools) {
    auto found = installedMaintenanceUnits(tools);
    if (auto* failure = std::get_if<StepOutcome>(&found)) return *failure;
    const auto& units = std::get<std::vector<std::string>>(found);
    if (units.empty()) return {true, "no maintenance services are installed"};
    std::string names;
    for (const auto& unit : units) names += (names.empty() ? "" : ", ") + unit;
    ToolStep start{tools.systemctl, {"start", "--"}, tools.maintenanceLimit};
    start.args.insert(start.args.end(), units.begin(), units.end());
    return runStep(start, "ran " + names, "the maintenance services reported a problem");
}

bool unitIsActive(const HelperTools& tools, const std::string& unit) {
    const auto result = runHelperTool(tools.systemctl, {"is-active", "--quiet", unit},
                                      limitsOf(tools.unitQueryLimit));
    return result.status == 0 && !result.timedOut;
}

// Whichever DNS cache is running is told to drop what it holds.
StepOutcome flushDnsCache(const HelperTools& tools) {
    const std::string done = "flushed the DNS cache";
    const std::string failed = "the DNS cache wasn't flushed";
    if (unitIsActive(tools, "systemd-resolved.service")) {
        return runStep(tools.dnsRestart, done, failed);
    }
    if (unitIsActive(tools, "nscd.service")) return runStep(tools.nscdFlush, done, failed);
    return {true, "no DNS cache is running"};
}

Reply periodicMaintenance(const Context& context, std::mutex& heavyJobs) {
    if (!context.caller) return {false, kUnidentified};
    if (auto refusal = refuseUnauthorized(context)) return *refusal;
    std::unique_lock lock(heavyJobs, std::try_to_lock);
    if (!lock) return {false, kBusy};
    const auto& tools = context.config.tools;
    const StepOutcome steps[] = {
        startMaintenanceUnits(tools),
        runStep(tools.purge, "flushed cached writes to disk", "sync reported a problem"),
        flushDnsCache(tools),
    };
    bool allOk = true;
    for (const auto& step : steps) allOk = allOk && step.ok;
    std::string message;
    for (const auto& step : steps) {
        if (!message.empty()) message += allOk ? ", " : "; ";
        message += step.text;
    }
    return {allOk, message};
}

Reply trashPath(const std::string& path, const Context& context) {
    auto checked = checkedTarget(
        context, [&] { return validateTrashTarget(path, context.caller, context.config.layout); });
    if (auto* reply = std::get_if<Reply>(&checked)) return *reply;
    return trashTarget(context, std::get<Target>(checked));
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

Reply performRequest(const protocol::Request& request, const PeerProcess& peer,
                     const HelperConfig& config, std::mutex& heavyJobs) {
    const auto& args = request.arguments;
    if (args.size() != protocol::info(request.operation).argumentCount) {
        return {false, protocol::kNotUnderstood};
    }
    const auto caller = identifyCaller(peer.uid, config.users);
    const Context context{peer, caller, config};
    switch (request.operation) {
        case Operation::ping:
            return {true, pingText(caller)};
        case Operation::trashLaunchdPlist:
            return trashLaunchdPlist(args[0], context);
        case Operation::deleteLaunchdPlist:
            return deleteLaunchdPlist(args[0], context);
        case Operation::bootoutLabel:
            return bootout(args[0], args[1], context);
        case Operation::uninstallSystemExtension:
            return removeExtension(args[0], args[1], context);
        case Operation::thinLocalSnapshots:
            return thinSnapshots(context, heavyJobs);
        case Operation::runPeriodicMaintenance:
            return periodicMaintenance(context, heavyJobs);
        case Operation::trashPath:
            return trashPath(args[0], context);
    }
    return {false, protocol::kNotUnderstood};
}

}  // namespace qb::helperd
