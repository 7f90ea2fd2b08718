/*
 * Turns posture lines into the JSON panel the page shows, and registers two bridge handlers. The
 * "securityposture" job reads the posture in the background and answers with "securityResult".
 * "securitySettings" starts the settings program for a row's Open Settings action. Both handlers
 * capture the same Setup copy, so they look at the same root and tool paths.
 */
#include "panels/security/SecurityActions.h"

namespace qb {
namespace {

using nlohmann::json;

constexpr const char* kJob = "securityposture";

// Copied into each handler and into the background task, so it outlives the call that registered
// them.
struct Setup {
    std::string root;
    SecurityTools paths;
};

// Unknown falls through to the muted badge after the switch.
json badge(Protection state) {
    switch (state) {
        case Protection::on:
            return {{"text", "on"}, {"kind", "ok"}};
        case Protection::off:
            return {{"text", "off"}, {"kind", "warn"}};
        case Protection::unknown:
            break;
    }
    return {{"text", "unknown"}, {"kind", "muted"}};
}

// The action appears only on off rows that still carry a settings id; openSettings looks that id
// up again before starting anything.
json row(const SecurityLine& line) {
    json item{{"name", line.name}, {"detail", line.value}, {"badge", badge(line.state)}};
    if (line.state == Protection::off && !line.settings.empty()) {
        item["acts"] = json::array({{{"label", "Open Settings"}, {"settings", line.settings}}});
    }
    return item;
}

// 0 to 6 become words and larger counts become digits, for example 4 gives "four" and 9 gives "9".
std::string countWord(std::size_t count) {
    static const char* kWords[] = {"no", "one", "two", "three", "four", "five", "six"};
    return count < std::size(kWords) ? kWords[count] : std::to_string(count);
}

// "Disk encryption, the firewall, Secure Boot and AppArmor/SELinux", naming
// whichever rows the panel has.
std::string protectionNames(const std::vector<SecurityLine>& lines) {
    std::vector<std::string> names;
    for (const auto& line : lines) {
        if (line.name == "Disk encryption (LUKS)")
            names.push_back("Disk encryption");
        else if (line.name == "Firewall")
            names.push_back("the firewall");
        else if (line.name == "AppArmor / SELinux")
            names.push_back("AppArmor/SELinux");
        else if (line.name == "Automatic security updates")
            names.push_back("automatic security updates");
        else if (line.name == "Screen lock")
            names.push_back("the screen lock");
        else
            names.push_back(line.name);
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

// Only programs from the fixed table that are installed below root can start. An unknown id, a
// missing program or a failed startDetached posts a failed maintResult, while a success posts
// nothing.
void openSettings(PageBridge& bridge, const Setup& setup, const Payload& payload) {
    const auto target = availableSettings(setup.root, payload.string("target"));
    bool started = false;
    if (target) {
        const std::vector<std::string> args(target->args.begin(), target->args.end());
        started = bridge.services().desktop.startDetached(std::string(target->program), args);
    }
    if (!started) {
        bridge.postResult(
            "maintResult",
            {{"job", kJob}, {"ok", false}, {"msg", "That settings tool isn't available here."}});
    }
}

}  // namespace

// Sub and hint are chosen by precedence: any off row first, then any unknown, else all on. For
// example, six rows all on give "All six protections are on".
json securityPanel(const std::vector<SecurityLine>& lines) {
    json items = json::array();
    bool anyOff = false;
    bool anyUnknown = false;
    for (const auto& line : lines) {
        items.push_back(row(line));
        anyOff = anyOff || line.state == Protection::off;
        anyUnknown = anyUnknown || line.state == Protection::unknown;
    }
    std::string sub;
    std::string hint;
    const std::string unknownNote =
        "Anything marked “unknown” couldn't be read — it needs administrator rights or a tool "
        "that isn't installed — and isn't counted as off.";
    if (anyOff) {
        sub = "Something is turned off";
        hint =
            "Anything marked “off” is a setting you change in your system's settings, not "
            "from here. Where Open Settings shows, it goes straight to the right tool.";
        if (anyUnknown) hint += " " + unknownNote;
    } else if (anyUnknown) {
        sub = "Some protections couldn't be read";
        hint = unknownNote;
    } else {
        sub = "All " + countWord(lines.size()) + " protections are on";
        hint = protectionNames(lines) + " are all on — this is the recommended state.";
    }
    json meta = json::array(
        {"Read-only — this panel never changes a security setting.",
         "Checked: lsblk, firewall-cmd/ufw, mokutil, aa-enabled/getenforce.",
         "Secure Boot is changed in the firmware setup and AppArmor/SELinux from boot options — "
         "there's no switch for them in Settings."});
    // More than four rows means at least one of the optional lines was added.
    if (lines.size() > 4) {
        meta.push_back(
            "Also checked: apt-config for unattended-upgrades, gsettings for the screen lock.");
    }
    return {{"title", "Security posture"},
            {"sub", sub},
            {"icon", "shield"},
            {"sections", json::array({{{"title", "System protections"},
                                       {"count", lines.size()},
                                       {"hint", hint},
                                       {"items", items}}})},
            {"meta", meta}};
}

void registerSecurityActions(PageBridge& bridge, std::string root, SecurityTools paths) {
    const Setup setup{std::move(root), std::move(paths)};
    bridge.handleJob(kJob, [setup](PageBridge& b, const Payload&) {
        // The task holds only a weak reference and throws instead of reading once the bridge is
        // gone.
        b.answerInBackground("securityResult", [weak = b.weak_from_this(), setup] {
            const auto strong = weak.lock();
            if (!strong) throw std::runtime_error("the bridge has gone");
            return securityPanel(
                readSecurityPosture({setup.root, strong->services().tools, setup.paths}));
        });
    });
    bridge.handle("securitySettings", [setup](PageBridge& b, const Payload& payload) {
        openSettings(b, setup, payload);
    });
}

// Uses the running system: root "/" and tools found there.
void registerSecurityActions(PageBridge& bridge) {
    registerSecurityActions(bridge, "/", securityToolsBelow("/"));
}

}  // namespace qb
