/*
 * Runs table-driven checks of the label, team, unit-file and trash-target validators against a
 * fixture tree built in a fresh temporary folder. Each Check pairs a name with a closure that
 * reports whether a validator accepted, and with the verdict expected. runSelfTest builds the
 * fixture, prints PASS or FAIL for each check, removes the folder and returns 0 only when no check
 * failed. A filesystem error while building the fixture or running the checks ends the run and
 * counts as one failure.
 */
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

// accepted runs only when runSelfTest reaches this check, inside its try. The check passes when
// the result equals expectAccepted.
struct Check {
    std::string name;
    std::function<bool()> accepted;
    bool expectAccepted;
};

// A throwaway stand-in for a machine: "machine" plays the root of the file
// system, "home" the caller's home, and the production layout is moved below it.
struct Fixture {
    // The temporary folder itself. machine, home, linkedhome and slashhome all sit directly below
    // it.
    std::string root;
    std::string machine;
    std::string home;

    explicit Fixture(std::string base)
        : root(std::move(base)), machine(root + "/machine"), home(root + "/home") {
        // create_directories throws filesystem_error on failure, and runSelfTest reports that as a
        // fixture failure.
        for (const char* folder : {"/etc/systemd/system/multi-user.target.wants",
                                   "/etc/xdg/autostart", "/usr/lib/systemd/system", "/usr/bin",
                                   "/opt/vendorapp/bin", "/home/nobodyelse/.config/systemd/user"}) {
            fs::create_directories(machine + folder);
        }
        for (const char* folder : {"/.config/systemd/user", "/.cache/vendor", "/.ssh"}) {
            fs::create_directories(home + folder);
        }
        // Each file holds the single byte "x" so that it exists as a regular file. Its parent is
        // created first, which is what makes the vendor.service.d drop-in folder.
        for (const std::string& file :
             {machine + "/etc/systemd/system/vendor.service",
              machine + "/etc/systemd/system/multi-user.target.wants/vendor.service",
              machine + "/etc/systemd/system/vendor.service.d/override.conf",
              machine + "/etc/xdg/autostart/tray.desktop",
              machine + "/usr/lib/systemd/system/ssh.service", machine + "/etc/passwd",
              machine + "/etc/passwd.service", machine + "/usr/bin/env",
              machine + "/home/nobodyelse/.config/systemd/user/x.service",
              home + "/.config/systemd/user/sync.timer", home + "/.ssh/id_ed25519"}) {
            fs::create_directories(fs::path(file).parent_path());
            std::ofstream(file) << "x";
        }
        // A link in the user's cache that leads to a protected folder.
        fs::create_directory_symlink(machine + "/etc", home + "/.cache/elsewhere");
        // Homes whose roots are links: one into a protected folder, one to "/".
        fs::create_directories(root + "/linkedhome/.config/systemd");
        // The user-unit folder of linkedhome is a link into the protected
        // machine/etc/systemd/system, so a unit reached through it must be refused.
        fs::create_directory_symlink(machine + "/etc/systemd/system",
                                     root + "/linkedhome/.config/systemd/user");
        fs::create_directories(root + "/slashhome");
        // This points at the real root folder. The later remove_all deletes only the link itself.
        fs::create_directory_symlink("/", root + "/slashhome/.cache");
    }
};

// Every caller shares the current effective ids and one group and differs only in home, so each
// check chooses which home the validators treat as the caller's.
CallerIdentity callerWithHome(std::string home) {
    return CallerIdentity{::geteuid(), ::getegid(), "selftest", std::move(home), {::getegid()}};
}

std::vector<Check> checks(const Fixture& f) {
    // Returns closures, so the validators run when the check is executed, not when the table is
    // built.
    const auto label = [](std::string text) { return [text] { return isAcceptableLabel(text); }; };
    const auto team = [](std::string text) { return [text] { return isAcceptableTeam(text); }; };

    const auto production = rootedAt(linuxLayout(), f.machine);
    // An empty home means the fixture's own home. production, home and path are captured by value,
    // so the closures stay valid after checks returns.
    const auto unit = [&](std::string path, std::string home = {}) {
        if (home.empty()) home = f.home;
        return [production, home = std::move(home), path = std::move(path)] {
            return std::holds_alternative<Target>(
                validateLaunchdPlist(path, callerWithHome(home), production));
        };
    };
    const auto removable = [&](std::string path, std::string home = {}) {
        if (home.empty()) home = f.home;
        return [production, home = std::move(home), path = std::move(path)] {
            return std::holds_alternative<Target>(
                validateTrashTarget(path, callerWithHome(home), production));
        };
    };
    const std::string& machine = f.machine;

    // The traversal case names machine/etc/passwd.service, a file the fixture does create, so its
    // refusal cannot come from the file being missing.
    return {
        {"label: ordinary reverse-DNS", label("com.vendor.agent"), true},
        {"label: Apple refused", label("com.apple.something"), false},
        {"label: no dot refused", label("agent"), false},
        {"label: shell metacharacters refused", label("com.x; rm -rf /"), false},
        {"label: quote refused", label("com.x\"y"), false},
        {"team: well-formed", team("ABCDE12345"), true},
        {"team: lowercase refused", team("abcde12345"), false},
        {"team: wrong length refused", team("ABCDE1234"), false},
        {"unit: /etc/systemd/system accepted", unit(machine + "/etc/systemd/system/vendor.service"),
         true},
        {"unit: /etc/xdg/autostart accepted", unit(machine + "/etc/xdg/autostart/tray.desktop"),
         true},
        {"unit: ~/.config/systemd/user accepted", unit(f.home + "/.config/systemd/user/sync.timer"),
         true},
        {"unit: traversal refused", unit(machine + "/etc/systemd/system/../../passwd.service"),
         false},
        {"unit: .wants link folder refused",
         unit(machine + "/etc/systemd/system/multi-user.target.wants/vendor.service"), false},
        {"unit: drop-in folder refused",
         unit(machine + "/etc/systemd/system/vendor.service.d/override.conf"), false},
        {"unit: another user's home refused",
         unit(machine + "/home/nobodyelse/.config/systemd/user/x.service"), false},
        {"unit: /usr/lib/systemd refused", unit(machine + "/usr/lib/systemd/system/ssh.service"),
         false},
        {"unit: /etc/passwd refused", unit(machine + "/etc/passwd"), false},
        {"unit: ~/.config/systemd/user that is a link refused",
         unit(f.root + "/linkedhome/.config/systemd/user/vendor.service", f.root + "/linkedhome"),
         false},
        {"trash: /opt/<app> accepted", removable(machine + "/opt/vendorapp"), true},
        {"trash: ~/.cache deep accepted", removable(f.home + "/.cache/vendor"), true},
        {"trash: /opt itself refused", removable(machine + "/opt"), false},
        {"trash: inside an /opt app refused", removable(machine + "/opt/vendorapp/bin"), false},
        {"trash: /etc refused", removable(machine + "/etc/passwd"), false},
        {"trash: /usr/bin refused", removable(machine + "/usr/bin/env"), false},
        {"trash: a link out of ~/.cache not followed",
         removable(f.home + "/.cache/elsewhere/passwd"), false},
        {"trash: ~/.ssh refused", removable(f.home + "/.ssh/id_ed25519"), false},
        {"trash: ~/.cache linked to / refused",
         removable(machine + "/usr/bin/env", f.root + "/slashhome"), false},
    };
}

// mkdtemp fills in XXXXXX in place and creates the folder. On failure an empty string is returned,
// which runSelfTest reports as a fixture failure.
std::string freshFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quenbrix-selftest-XXXXXX";
    if (!::mkdtemp(pattern.data())) return {};
    // The home roots must be real folders reached without links.
    std::error_code error;
    // If canonicalisation fails, the path as mkdtemp made it is used.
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
    // Errors while cleaning up are ignored, so the exit status reflects only the checks.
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
