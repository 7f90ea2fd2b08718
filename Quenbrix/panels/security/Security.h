#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ToolRunner.h"

namespace qb {

// A protection can also be unreadable: a firewall whose rules only root may
// see, a tool that isn't installed. That is not the same as off.
enum class Protection { on, off, unknown };

struct SecurityLine {
    std::string name;
    std::string value;
    Protection state = Protection::unknown;
    std::string settings;  // a settings target id (see below) that exists here, or ""
};

// The only programs a settings link may start: a fixed table, looked up by id.
struct SettingsTarget {
    std::string_view id;
    std::string_view program;
    std::vector<std::string_view> args;
};
const std::vector<SettingsTarget>& settingsTargets();
// The target with this id when its program is installed below `root`.
std::optional<SettingsTarget> availableSettings(const std::string& root, std::string_view id);

struct SecurityTools {
    std::string findmnt;
    std::string lsblk;
    std::string firewallCmd;
    std::string systemctl;
    std::string mokutil;
    std::string aaEnabled;
    std::string getenforce;
    std::string aptConfig;
    std::string gsettings;
};
SecurityTools securityToolsBelow(const std::string& root);

struct SecurityEnvironment {
    std::string root = "/";
    ToolRunner& tools;
    SecurityTools paths = securityToolsBelow("/");
};

// The judges, one per protection, each from what its tools printed (nothing
// when a tool could not run).
struct MountCheck {
    std::string mountPoint;              // "/" or "/home"
    ToolOutcome findmnt = toolNotRun();  // findmnt -n -o SOURCE --nofsroot --mountpoint …
    ToolOutcome lsblk = toolNotRun();    // lsblk -s -l -n -o TYPE <source>, when asked
};
SecurityLine judgeDiskEncryption(const std::vector<MountCheck>& mounts);

struct FirewallFacts {
    ToolOutcome firewalld = toolNotRun();  // firewall-cmd --state
    std::optional<std::string> ufwConf;    // /etc/ufw/ufw.conf
    ToolOutcome ufwActive = toolNotRun();  // systemctl is-active ufw
    bool nftables = false;                 // nft is installed
};
SecurityLine judgeFirewall(const FirewallFacts& facts);

SecurityLine judgeSecureBoot(const ToolOutcome& mokutil);
SecurityLine judgeMandatoryAccess(const ToolOutcome& aaEnabled, const ToolOutcome& getenforce);
// apt-config shell UU APT::Periodic::Unattended-Upgrade; `installed`: the
// unattended-upgrades program is there.
SecurityLine judgeSecurityUpdates(const ToolOutcome& aptConfig, bool installed);
// gsettings get org.gnome.desktop.screensaver lock-enabled
SecurityLine judgeScreenLock(const ToolOutcome& gsettings);

// The four protections, then automatic security updates and the screen lock
// where their tools exist. Settings targets are attached only to lines that
// are off and only when the target's program is installed.
std::vector<SecurityLine> readSecurityPosture(const SecurityEnvironment& environment);

}  // namespace qb
