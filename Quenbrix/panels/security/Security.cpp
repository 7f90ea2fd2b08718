/*
 * Reads the machine's security posture by running small command-line tools through a ToolRunner
 * and reading a few files. Each tool's output becomes one SecurityLine that is on, off or unknown.
 * readSecurityPosture gathers the raw outcomes: findmnt then lsblk for / and /home, firewall-cmd,
 * ufw.conf and systemctl, aa-enabled then getenforce, mokutil, apt-config and gsettings. It hands
 * each set to its judge function, and the judges run nothing themselves. Files are read below a
 * root directory, where "/" means the running system, and at the end a settings id is kept only on
 * lines that are off and whose program exists.
 */
#include "panels/security/Security.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/Files.h"
#include "platform/Text.h"
#include "platform/ToolPaths.h"

namespace qb {
namespace {

using namespace std::chrono_literals;

// The detail text for an unknown line when nothing more specific can be said.
constexpr const char* kUnreadable = "Couldn't read status";

// Drops leading and trailing spaces, tabs, CR and LF, so "  crypt\n" gives "crypt"; empty or
// all-blank input gives "".
std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Lines trimmed, blank ones dropped.
std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> result;
    for (const auto line : splitLines(text)) {
        if (auto trimmed = trim(line); !trimmed.empty()) result.push_back(std::move(trimmed));
    }
    return result;
}

// Matches a whole trimmed line, so "  ENABLED=yes " counts but "#ENABLED=yes" or "ENABLED=yes # x"
// does not.
bool hasLine(std::string_view text, std::string_view wanted) {
    const auto all = lines(text);
    return std::find(all.begin(), all.end(), wanted) != all.end();
}

// An empty outcome (tool not run) or one that hit its time limit is not finished; the exit status
// is not looked at here.
bool finished(const ToolOutcome& result) {
    return result && !result->timedOut;
}

bool succeeded(const ToolOutcome& result) {
    return finished(result) && result->status == 0;
}

// The only line of a tool's standard output, or "" when it printed more or less.
std::string onlyLine(const ToolOutcome& result) {
    if (!finished(result)) return "";
    const auto all = lines(result->out);
    // Blank lines don't count, so "running\n\n" gives "running", while two non-blank lines give
    // "".
    return all.size() == 1 ? all.front() : "";
}

// lsblk draws its tree in front of each name unless told not to; a line may
// still come with the drawing, which is not part of the type.
std::string withoutTree(const std::string& line) {
    // Both Unicode and ASCII tree pieces are listed. The loop repeats until a pass strips nothing,
    // so "│ └─crypt" loses "│" on one pass, is trimmed and loses "└─" on the next, and ends as
    // "crypt".
    static const std::string_view kDrawing[] = {"└─", "├─", "│", "`-", "|-", "|"};
    std::string rest = line;
    bool stripped = true;
    while (stripped) {
        stripped = false;
        rest = trim(rest);
        for (const auto drawing : kDrawing) {
            if (rest.rfind(drawing, 0) == 0) {
                rest.erase(0, drawing.size());
                stripped = true;
            }
        }
    }
    return rest;
}

// With root "/mnt/img", "/etc/ufw/ufw.conf" becomes "/mnt/img/etc/ufw/ufw.conf"; with root "/" the
// path is left as it is.
std::string below(const std::string& root, std::string_view path) {
    return (root == "/" ? "" : root) + std::string(path);
}

// True when any one of the paths below root is executable for this process; an empty list gives
// false.
bool installed(const std::string& root, std::initializer_list<const char*> paths) {
    return std::any_of(paths.begin(), paths.end(), [&](const char* path) {
        return ::access(below(root, path).c_str(), X_OK) == 0;
    });
}

// Each tool gets this time limit and an output limit of 1u << 20, that is 1,048,576.
ToolOptions limited(std::chrono::milliseconds limit) {
    ToolOptions options;
    options.timeLimit = limit;
    options.outputLimit = 1u << 20;
    return options;
}

// Leaves settings empty; readSecurityPosture and judgeFirewall fill it in afterwards.
SecurityLine line(const char* name, Protection state, std::string value) {
    return {name, std::move(value), state, ""};
}

// One mount point: on when a "crypt" device is among its source's ancestors.
struct MountVerdict {
    // Every early return in judgeMount leaves the verdict at unknown.
    Protection state = Protection::unknown;
    bool separate = true;  // false: findmnt says it isn't a mount point of its own
    // The device findmnt printed, used in the detail text; empty when findmnt didn't print exactly
    // one line.
    std::string source;
};

// A findmnt that didn't finish leaves the verdict unknown, and a nonzero exit marks the point as
// not separate. A source outside /dev/, or a failed lsblk, stays unknown with the source kept.
// Otherwise lsblk -s lists the device and its ancestors, one TYPE per line: "crypt, part, disk"
// gives on and "part, disk" gives off.
MountVerdict judgeMount(const MountCheck& check) {
    MountVerdict verdict;
    if (!finished(check.findmnt)) return verdict;
    if (check.findmnt->status != 0) {
        verdict.separate = false;
        return verdict;
    }
    verdict.source = onlyLine(check.findmnt);
    if (verdict.source.rfind("/dev/", 0) != 0 || !succeeded(check.lsblk)) return verdict;
    const auto types = lines(check.lsblk->out);
    // Empty lsblk output is unknown, not off.
    if (types.empty()) return verdict;
    const bool crypt = std::any_of(types.begin(), types.end(), [](const std::string& type) {
        return withoutTree(type) == "crypt";
    });
    verdict.state = crypt ? Protection::on : Protection::off;
    return verdict;
}

}  // namespace

// The ids here are the ones readSecurityPosture and judgeFirewall put into SecurityLine::settings;
// only "screenlock" passes an argument.
const std::vector<SettingsTarget>& settingsTargets() {
    static const std::vector<SettingsTarget> kTargets{
        {"disks", "/usr/bin/gnome-disks", {}},
        {"firewalld", "/usr/bin/firewall-config", {}},
        {"ufw", "/usr/bin/gufw", {}},
        {"updates", "/usr/bin/software-properties-gtk", {}},
        {"screenlock", "/usr/bin/gnome-control-center", {"privacy"}},
    };
    return kTargets;
}

// An unknown or empty id gives nullopt, and so does a matching id whose program isn't executable
// below root. The result is a copy of the table entry.
std::optional<SettingsTarget> availableSettings(const std::string& root, std::string_view id) {
    for (const auto& target : settingsTargets()) {
        if (target.id != id) continue;
        if (::access(below(root, target.program).c_str(), X_OK) != 0) return std::nullopt;
        return target;
    }
    return std::nullopt;
}

// Each field is resolved from its own candidate list by firstExecutable.
SecurityTools securityToolsBelow(const std::string& root) {
    return {
        firstExecutable(root, {"/usr/bin/findmnt", "/bin/findmnt"}),
        firstExecutable(root, {"/usr/bin/lsblk", "/bin/lsblk"}),
        firstExecutable(root, {"/usr/bin/firewall-cmd", "/usr/sbin/firewall-cmd"}),
        firstExecutable(root, {"/usr/bin/systemctl", "/bin/systemctl"}),
        firstExecutable(root, {"/usr/bin/mokutil", "/usr/sbin/mokutil"}),
        firstExecutable(root, {"/usr/sbin/aa-enabled", "/usr/bin/aa-enabled", "/sbin/aa-enabled"}),
        firstExecutable(root, {"/usr/sbin/getenforce", "/usr/bin/getenforce", "/sbin/getenforce"}),
        firstExecutable(root, {"/usr/bin/apt-config"}),
        firstExecutable(root, {"/usr/bin/gsettings"})};
}

// Off outranks unknown, and unknown outranks on. With / on and /home off, the line is off and
// names /home. With / on and /home not a mount point, only / is judged and the one-volume text is
// used.
SecurityLine judgeDiskEncryption(const std::vector<MountCheck>& mounts) {
    constexpr const char* kName = "Disk encryption (LUKS)";
    std::vector<std::pair<std::string, MountVerdict>> judged;
    for (const auto& mount : mounts) {
        auto verdict = judgeMount(mount);
        // A /home that is no mount point of its own lives on / and was judged there.
        if (!verdict.separate && mount.mountPoint != "/") continue;
        // A "/" that findmnt says isn't a mount point is still kept; its source is empty, so it
        // reads as unknown with kUnreadable.
        judged.emplace_back(mount.mountPoint, std::move(verdict));
    }
    // Reached with an empty list, or when every point was skipped.
    if (judged.empty()) return line(kName, Protection::unknown, kUnreadable);
    for (const auto& [point, verdict] : judged) {
        // The first off point in input order is the one reported.
        if (verdict.state == Protection::off) {
            return line(kName, Protection::off,
                        point + " is on " + verdict.source + ", which isn't encrypted");
        }
    }
    for (const auto& [point, verdict] : judged) {
        // An unknown point without a source has nothing to name, so the general text is used.
        if (verdict.state == Protection::unknown) {
            return line(kName, Protection::unknown,
                        verdict.source.empty() ? std::string(kUnreadable)
                                               : "Couldn't tell whether " + point + " (" +
                                                     verdict.source + ") is encrypted");
        }
    }
    return line(kName, Protection::on,
                judged.size() == 1 ? "/ is on an encrypted LUKS volume"
                                   : "/ and /home are on encrypted LUKS volumes");
}

// The order of checks is: firewalld running, then ufw.conf read, then any other finished
// firewall-cmd answer, then nftables installed, then nothing. If firewall-cmd prints "not running"
// while ufw is enabled and active, the line is on through ufw, because ufw is checked before the
// not-running case.
SecurityLine judgeFirewall(const FirewallFacts& facts) {
    constexpr const char* kName = "Firewall";
    // firewall-cmd --state: "running" with status 0, "not running" with 252.
    const bool firewalldRunning =
        succeeded(facts.firewalld) && onlyLine(facts.firewalld) == "running";
    if (firewalldRunning) {
        auto result = line(kName, Protection::on, "firewalld is running");
        result.settings = "firewalld";
        return result;
    }
    // ufwConf is set only when the file could be read, which is taken as ufw being installed.
    if (facts.ufwConf) {
        const bool enabled = hasLine(*facts.ufwConf, "ENABLED=yes");
        // systemctl is-active prints "active" and exits 0 when the unit runs.
        const bool active = succeeded(facts.ufwActive) && onlyLine(facts.ufwActive) == "active";
        SecurityLine result;
        if (enabled && active) {
            result = line(kName, Protection::on, "ufw is turned on and active");
        } else if (enabled) {
            result = line(kName, Protection::off, "ufw is turned on, but its service isn't active");
        } else {
            result = line(kName, Protection::off, "ufw is installed but turned off");
        }
        result.settings = "ufw";
        return result;
    }
    // Any finished answer other than exactly "not running", such as empty or two lines, is
    // unknown.
    if (finished(facts.firewalld)) {
        if (onlyLine(facts.firewalld) == "not running") {
            auto result = line(kName, Protection::off, "firewalld is installed but not running");
            result.settings = "firewalld";
            return result;
        }
        return line(kName, Protection::unknown, "Couldn't read firewalld's state");
    }
    // The nft program being present is reported as unknown rather than off.
    if (facts.nftables) {
        return line(kName, Protection::unknown,
                    "nftables is installed — its rules can only be read as root");
    }
    return line(kName, Protection::off, "No firewall is installed (firewalld, ufw or nftables)");
}

// An empty outcome is reported as mokutil not being installed. The exit status is ignored:
// "enabled" is tried before "disabled", each as a whole stdout line.
SecurityLine judgeSecureBoot(const ToolOutcome& mokutil) {
    constexpr const char* kName = "Secure Boot";
    if (!mokutil)
        return line(kName, Protection::unknown, "Couldn't read status — mokutil isn't installed");
    if (mokutil->timedOut) return line(kName, Protection::unknown, kUnreadable);
    const auto& out = mokutil->out;
    const auto& err = mokutil->err;
    if (hasLine(out, "SecureBoot enabled"))
        return line(kName, Protection::on, "SecureBoot enabled");
    if (hasLine(out, "SecureBoot disabled")) {
        return line(kName, Protection::off, "SecureBoot disabled");
    }
    // The no-EFI messages are looked for in both stdout and stderr.
    for (const auto* text : {&out, &err}) {
        if (hasLine(*text, "EFI variables are not supported on this system") ||
            hasLine(*text, "This system doesn't support Secure Boot")) {
            return line(kName, Protection::off,
                        "This machine doesn't start through UEFI Secure Boot");
        }
    }
    return line(kName, Protection::unknown, kUnreadable);
}

// A successful aa-enabled decides the line alone. Otherwise getenforce's exact word decides, then
// aa-enabled's exit code. For example, aa-enabled exiting 2 with getenforce printing "Enforcing"
// gives "SELinux is enforcing".
SecurityLine judgeMandatoryAccess(const ToolOutcome& aaEnabled, const ToolOutcome& getenforce) {
    constexpr const char* kName = "AppArmor / SELinux";
    if (succeeded(aaEnabled)) return line(kName, Protection::on, "AppArmor is enabled");
    // onlyLine gives "" for an unfinished getenforce, so mode is safe to compare even when it
    // didn't run.
    const auto mode = onlyLine(getenforce);
    if (succeeded(getenforce)) {
        if (mode == "Enforcing") return line(kName, Protection::on, "SELinux is enforcing");
        if (mode == "Permissive") return line(kName, Protection::off, "SELinux is only permissive");
        if (mode == "Disabled") return line(kName, Protection::off, "SELinux is disabled");
    }
    // aa-enabled: 1 disabled at boot, 2 not available; 3 and 4 mean it couldn't tell.
    if (finished(aaEnabled)) {
        const int status = aaEnabled->status;
        if (status == 1 || status == 2) {
            return line(
                kName, Protection::off,
                status == 1 ? "AppArmor is disabled" : "AppArmor isn't available in this kernel");
        }
        if (status == 3 || status == 4) {
            return line(kName, Protection::unknown, "AppArmor's state can only be read as root");
        }
    }
    // Both outcomes are empty: neither tool ran.
    if (!aaEnabled && !getenforce) {
        return line(kName, Protection::unknown,
                    "Couldn't read status — neither aa-enabled nor getenforce is installed");
    }
    return line(kName, Protection::unknown, kUnreadable);
}

// A missing unattended-upgrade program is off whatever apt-config says.
SecurityLine judgeSecurityUpdates(const ToolOutcome& aptConfig, bool present) {
    constexpr const char* kName = "Automatic security updates";
    if (!present) return line(kName, Protection::off, "unattended-upgrades isn't installed");
    if (!succeeded(aptConfig)) return line(kName, Protection::unknown, kUnreadable);
    // apt-config prints UU='<value>' when the option is set, nothing otherwise.
    std::string value;
    for (const auto& entry : lines(aptConfig->out)) {
        // The size check needs at least "UU='" plus a closing quote, so a bare "UU='" is not read.
        // "UU='1'" gives "1", and "UU=''" gives "", which counts as off. If several lines match,
        // the last one wins.
        if (entry.size() >= 5 && entry.rfind("UU='", 0) == 0 && entry.back() == '\'') {
            value = entry.substr(4, entry.size() - 5);
        }
    }
    if (value.empty() || value == "0") {
        return line(kName, Protection::off, "unattended-upgrades is installed but switched off");
    }
    return line(kName, Protection::on,
                value == "1" ? "unattended-upgrades installs security updates every day"
                             : "unattended-upgrades installs security updates");
}

// Only an exact "true" or "false" from a successful run counts; anything else is unknown.
SecurityLine judgeScreenLock(const ToolOutcome& gsettings) {
    constexpr const char* kName = "Screen lock";
    const auto value = succeeded(gsettings) ? onlyLine(gsettings) : "";
    if (value == "true")
        return line(kName, Protection::on, "The screen locks when the session is idle");
    if (value == "false") return line(kName, Protection::off, "The screen doesn't lock by itself");
    return line(kName, Protection::unknown, kUnreadable);
}

// Lines come in a fixed order: disk, firewall, Secure Boot, AppArmor/SELinux, then updates and
// screen lock when their tools are executable below root.
std::vector<SecurityLine> readSecurityPosture(const SecurityEnvironment& environment) {
    auto& tools = environment.tools;
    const auto& paths = environment.paths;
    const auto run = [&](const std::string& path, std::vector<std::string> args) {
        return tools.runTool(path, args, limited(10s));
    };

    std::vector<MountCheck> mounts;
    // lsblk runs only for a single /dev/ source from a successful findmnt; otherwise it stays not
    // run, which judgeMount reads as unknown.
    for (const char* point : {"/", "/home"}) {
        MountCheck check{
            point, run(paths.findmnt, {"-n", "-o", "SOURCE", "--nofsroot", "--mountpoint", point}),
            toolNotRun()};
        const auto source = onlyLine(check.findmnt);
        if (succeeded(check.findmnt) && source.rfind("/dev/", 0) == 0) {
            check.lsblk = run(paths.lsblk, {"-s", "-l", "-n", "-o", "TYPE", source});
        }
        mounts.push_back(std::move(check));
    }

    FirewallFacts firewall;
    firewall.firewalld = run(paths.firewallCmd, {"--state"});
    firewall.ufwConf = readWholeFile(below(environment.root, "/etc/ufw/ufw.conf"));
    // systemctl is asked only when ufw.conf was read, which is also the only case in which
    // judgeFirewall looks at ufwActive.
    if (firewall.ufwConf) firewall.ufwActive = run(paths.systemctl, {"is-active", "ufw"});
    firewall.nftables = installed(environment.root, {"/usr/sbin/nft", "/sbin/nft"});

    ToolOutcome getenforce = toolNotRun();
    auto aaEnabled = run(paths.aaEnabled, {"-q"});
    // getenforce runs only when aa-enabled didn't succeed, because a success decides the line on
    // its own.
    if (!succeeded(aaEnabled)) getenforce = run(paths.getenforce, {});

    std::vector<SecurityLine> posture{
        judgeDiskEncryption(mounts),
        judgeFirewall(firewall),
        judgeSecureBoot(run(paths.mokutil, {"--sb-state"})),
        judgeMandatoryAccess(aaEnabled, getenforce),
    };
    // Index 0 is disk encryption because of the initializer order above.
    posture[0].settings = "disks";
    if (installed(environment.root, {paths.aptConfig.c_str()})) {
        auto updates = judgeSecurityUpdates(
            run(paths.aptConfig, {"shell", "UU", "APT::Periodic::Unattended-Upgrade"}),
            installed(environment.root, {"/usr/bin/unattended-upgrade"}));
        updates.settings = "updates";
        posture.push_back(std::move(updates));
    }
    if (installed(environment.root, {paths.gsettings.c_str()})) {
        auto lock = judgeScreenLock(
            run(paths.gsettings, {"get", "org.gnome.desktop.screensaver", "lock-enabled"}));
        lock.settings = "screenlock";
        posture.push_back(std::move(lock));
    }
    // Clears the settings id on every line that isn't off or whose target program is missing. An
    // empty id matches no target, so it stays "".
    for (auto& entry : posture) {
        if (entry.state != Protection::off ||
            !availableSettings(environment.root, entry.settings)) {
            entry.settings.clear();
        }
    }
    return posture;
}

}  // namespace qb
