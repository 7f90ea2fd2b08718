#include "QuenbrixHelper/SelfTest.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "QuenbrixHelper/Validation.h"

namespace qb::helperd {
namespace {

namespace fs = std::filesystem;

struct Check {
    std::string name;
    std::function<bool()> accepted;
    bool expectAccepted;
};

// A throwaway stand-in for a machine: "sys" plays the root of the file
// system, "home" the caller's home.
struct Fixture {
    std::string root;
    std::string sys;
    std::string home;

    explicit Fixture(std::string base)
        : root(std::move(base)), sys(root + "/sys"), home(root + "/home") {
        for (const char* folder :
             {"/Library/LaunchDaemons/sub", "/Library/LaunchAgents", "/Library/Caches/com.vendor",
              "/Applications/Xyz.app/Contents", "/System/Library/LaunchDaemons", "/etc", "/usr/bin",
              "/private/tmp", "/Users/nobodyelse/Library/LaunchAgents"}) {
            fs::create_directories(sys + folder);
        }
        for (const char* folder :
             {"/Library/LaunchAgents", "/Library/Caches/com.vendor", "/Applications"}) {
            fs::create_directories(home + folder);
        }
        std::ofstream(sys + "/etc/passwd.plist") << "x";
        std::ofstream(sys + "/usr/bin/env") << "x";
        fs::create_directory_symlink("private/tmp", sys + "/tmp");
        // Homes whose roots are links: one into a protected folder, one to "/".
        fs::create_directories(root + "/linkedhome/Library");
        fs::create_directory_symlink(sys + "/etc", root + "/linkedhome/Library/LaunchAgents");
        fs::create_directories(root + "/slashhome");
        fs::create_directory_symlink("/", root + "/slashhome/Library");
        // The production layout's machine, beside the same home.
        for (const char* folder :
             {"/etc/systemd/system/multi-user.target.wants", "/etc/xdg/autostart",
              "/usr/lib/systemd/system", "/opt/vendorapp/bin"}) {
            fs::create_directories(machine() + folder);
        }
        for (const char* folder : {"/.config/systemd/user", "/.cache/vendor", "/.ssh"}) {
            fs::create_directories(home + folder);
        }
        for (const std::string& file :
             {machine() + "/etc/systemd/system/vendor.service",
              machine() + "/etc/systemd/system/multi-user.target.wants/vendor.service",
              machine() + "/etc/xdg/autostart/tray.desktop",
              machine() + "/usr/lib/systemd/system/ssh.service", machine() + "/etc/passwd",
              home + "/.config/systemd/user/sync.timer", home + "/.ssh/id_ed25519"}) {
            std::ofstream(file) << "x";
        }
    }
    std::string machine() const { return root + "/linux"; }
};

CallerIdentity callerWithHome(std::string home) {
    return CallerIdentity{::geteuid(), ::getegid(), "selftest", std::move(home), {::getegid()}};
}

std::vector<Check> checks(const Fixture& f) {
    const std::vector<RootSpec> launchd{{"Library/LaunchAgents", true},
                                        {f.sys + "/Library/LaunchAgents", false},
                                        {f.sys + "/Library/LaunchDaemons", false}};
    const std::vector<RootSpec> applications{{f.sys + "/Applications", false},
                                             {"Applications", true}};
    const std::vector<RootSpec> library{{"Library", true}};

    const auto label = [](std::string text) { return [text] { return isAcceptableLabel(text); }; };
    const auto team = [](std::string text) { return [text] { return isAcceptableTeam(text); }; };
    const auto resolves = [](std::vector<RootSpec> specs, std::string home, std::string path,
                             Depth depth) {
        return [specs = std::move(specs), home = std::move(home), path = std::move(path), depth] {
            const auto roots = canonicalRoots(specs, callerWithHome(home));
            return resolveUnderRoots(path, roots, depth).has_value();
        };
    };
    const auto plist = [&](std::string path, std::string home = {}) {
        if (home.empty()) home = f.home;
        return resolves(launchd, home, std::move(path), Depth::direct);
    };
    const auto app = [&](std::string path) {
        return resolves(applications, f.home, std::move(path), Depth::direct);
    };
    const auto lib = [&](std::string path, std::string home = {}) {
        if (home.empty()) home = f.home;
        return resolves(library, home, std::move(path), Depth::deep);
    };

    const auto production = rootedAt(linuxLayout(), f.machine());
    const auto unit = [&](std::string path) {
        return [production, home = f.home, path] {
            return std::holds_alternative<Target>(
                validateLaunchdPlist(path, callerWithHome(home), production));
        };
    };
    const auto removable = [&](std::string path) {
        return [production, home = f.home, path] {
            return std::holds_alternative<Target>(
                validateTrashTarget(path, callerWithHome(home), production));
        };
    };
    const std::string sysroot = f.machine();

    return {
        {"label: ordinary reverse-DNS", label("com.vendor.agent"), true},
        {"label: Apple refused", label("com.apple.something"), false},
        {"label: no dot refused", label("agent"), false},
        {"label: shell metacharacters refused", label("com.x; rm -rf /"), false},
        {"label: quote refused", label("com.x\"y"), false},
        {"team: well-formed", team("ABCDE12345"), true},
        {"team: lowercase refused", team("abcde12345"), false},
        {"team: wrong length refused", team("ABCDE1234"), false},
        {"plist: /Library/LaunchDaemons accepted",
         plist(f.sys + "/Library/LaunchDaemons/com.vendor.d.plist"), true},
        {"plist: user LaunchAgents accepted",
         plist(f.home + "/Library/LaunchAgents/com.vendor.a.plist"), true},
        {"plist: /etc refused", plist(f.sys + "/etc/passwd.plist"), false},
        {"plist: traversal refused", plist(f.sys + "/Library/LaunchDaemons/../../etc/x.plist"),
         false},
        {"plist: nested subdirectory refused", plist(f.sys + "/Library/LaunchDaemons/sub/x.plist"),
         false},
        {"plist: another user's home refused",
         plist(f.sys + "/Users/nobodyelse/Library/LaunchAgents/x.plist"), false},
        {"plist: /System refused", plist(f.sys + "/System/Library/LaunchDaemons/com.vendor.plist"),
         false},
        {"trash: /Applications/X.app accepted", app(f.sys + "/Applications/Xyz.app"), true},
        {"trash: /Applications itself refused", app(f.sys + "/Applications"), false},
        {"trash: inside a bundle refused", app(f.sys + "/Applications/Xyz.app/Contents"), false},
        {"trash: ~/Library deep accepted", lib(f.home + "/Library/Caches/com.vendor"), true},
        {"trash: /Library refused", lib(f.sys + "/Library/Caches/com.vendor"), false},
        {"trash: /usr/bin refused", lib(f.sys + "/usr/bin/env"), false},
        {"trash: /tmp refused (symlink-resolved)", lib(f.sys + "/tmp/anything"), false},
        {"plist: LaunchAgents that is a link refused",
         plist(f.root + "/linkedhome/Library/LaunchAgents/passwd.plist", f.root + "/linkedhome"),
         false},
        {"trash: ~/Library linked to / refused", lib(f.sys + "/usr/bin/env", f.root + "/slashhome"),
         false},
        {"linux unit: /etc/systemd/system accepted",
         unit(sysroot + "/etc/systemd/system/vendor.service"), true},
        {"linux unit: /etc/xdg/autostart accepted", unit(sysroot + "/etc/xdg/autostart/tray.desktop"),
         true},
        {"linux unit: ~/.config/systemd/user accepted",
         unit(f.home + "/.config/systemd/user/sync.timer"), true},
        {"linux unit: .wants link folder refused",
         unit(sysroot + "/etc/systemd/system/multi-user.target.wants/vendor.service"), false},
        {"linux unit: /usr/lib/systemd refused", unit(sysroot + "/usr/lib/systemd/system/ssh.service"),
         false},
        {"linux unit: /etc/passwd refused", unit(sysroot + "/etc/passwd"), false},
        {"linux trash: /opt/<app> accepted", removable(sysroot + "/opt/vendorapp"), true},
        {"linux trash: ~/.cache deep accepted", removable(f.home + "/.cache/vendor"), true},
        {"linux trash: /opt itself refused", removable(sysroot + "/opt"), false},
        {"linux trash: inside an /opt app refused", removable(sysroot + "/opt/vendorapp/bin"), false},
        {"linux trash: /etc refused", removable(sysroot + "/etc/passwd"), false},
        {"linux trash: ~/.ssh refused", removable(f.home + "/.ssh/id_ed25519"), false},
    };
}

std::string freshFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quenbrix-selftest-XXXXXX";
    if (!::mkdtemp(pattern.data())) return {};
    // The home roots must be real folders reached without links.
    std::error_code error;
    const auto canonical = fs::canonical(pattern, error);
    return error ? pattern : canonical.string();
}

}  // namespace

int runSelfTest(std::ostream& out) {
    const auto folder = freshFolder();
    if (folder.empty()) {
        out << "FAIL  fixture: couldn't create a temporary folder\n\n1 CHECK(S) FAILED\n";
        return 1;
    }
    int failed = 0;
    try {
        const Fixture fixture(folder);
        for (const auto& check : checks(fixture)) {
            const bool passed = check.accepted() == check.expectAccepted;
            if (!passed) ++failed;
            out << (passed ? "PASS  " : "FAIL  ") << check.name << "\n";
        }
    } catch (const fs::filesystem_error& error) {
        out << "FAIL  fixture: " << error.what() << "\n";
        ++failed;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);  // removes links, never what they point to
    out << "\n";
    if (failed == 0) {
        out << "all checks passed\n";
    } else {
        out << failed << " CHECK(S) FAILED\n";
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace qb::helperd
