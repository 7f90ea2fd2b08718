/*
 * Builds a temporary tree with a home root and an etc root that holds one startup definition for
 * each state the scan distinguishes: autostart desktop entries, user and system unit files, and
 * enablement symlinks that are valid, dangling or masked. recordTools then gives a FakeToolRunner
 * canned dpkg-query, apt-cache and systemctl answers about those same paths. A test constructs the
 * fixture first, optionally calls recordTools, and then passes roots and the runner to the scan.
 */
#pragma once

// A small /etc + home tree with one startup item of every kind the panel
// tells apart, and the tools' answers about it written in their own formats.

#include <string>

#include "panels/startup/StartupItems.h"
#include "support/Fakes.h"
#include "support/TempDir.h"

namespace qb::test {

struct StartupFixture {
    // Owns the temporary tree, and every relative path below is written inside it; roots holds the
    // absolute home and etc folders created in it.
    TempDir dir;
    startup::Roots roots;

    StartupFixture() {
        roots.home = dir.makeFolder("home");
        roots.etc = dir.makeFolder("etc");
        // Writes an os-release with ID=debian into the etc root, so code that reads it sees a
        // Debian-family system.
        dir.write("etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");

        // Every desktop call yields a well-formed [Desktop Entry] group, so each case differs only
        // in the keys passed as extra.
        const auto desktop = [](const std::string& extra) {
            return "[Desktop Entry]\nType=Application\nName=X\n" + extra;
        };
        dir.write("home/.config/autostart/notes-sync.desktop",
                  desktop("Exec=/opt/notes/sync --quiet\n"));
        // TryExec names an absolute path that is absent from the tree; the scan test expects this
        // entry to be dead, with why "its program /opt/removed/gone-app is missing".
        dir.write("home/.config/autostart/gone.desktop",
                  desktop("Exec=gone-app\nTryExec=/opt/removed/gone-app\n"));
        dir.write("home/.config/autostart/hidden.desktop",
                  desktop("Exec=/bin/true\nHidden=true\n"));
        dir.write("home/.config/autostart/gnome-off.desktop",
                  desktop("Exec=/bin/true\nX-GNOME-Autostart-enabled=false\n"));
        // Has no group header at all; the scan test expects it to be dead and removable rather
        // than skipped.
        dir.write("home/.config/autostart/broken.desktop", "this is not a key file\n");
        // Shares its file name with etc/xdg/autostart/xdg-user-dirs.desktop, and the scan test
        // expects that system copy to come out disabled even though its own text enables it.
        dir.write("home/.config/autostart/xdg-user-dirs.desktop", desktop("Hidden=true\n"));
        // Not a .desktop file; the scan test's count of 16 items shows it is not listed.
        dir.write("home/.config/autostart/readme.txt", "not a definition");

        // Starts with a ';' comment line and puts a '-' prefix and a backslash continuation on
        // ExecStart; the test expects the program "/opt/sync/bin/sync  --profile work", with two
        // spaces at the join.
        dir.write("home/.config/systemd/user/sync@work.service",
                  "; a comment systemd allows\n[Unit]\nDescription=Sync\n\n[Service]\n"
                  "ExecStart=-/opt/sync/bin/sync \\\n  --profile work\n");
        // The '#' padding alone is kMaxDefinitionBytes long, so the whole file is larger than the
        // limit and the test expects the state unreadable.
        dir.write(
            "home/.config/systemd/user/big.service",
            "[Service]\nExecStart=/bin/true\n" + std::string(startup::kMaxDefinitionBytes, '#'));
        dir.symlink("home/.config/systemd/user/dangling.service", "/opt/removed/dangling.service");
        // A link to /dev/null is expected to be reported as disabled (masked), not dead.
        dir.symlink("home/.config/systemd/user/masked.service", "/dev/null");
        dir.symlink("home/.config/systemd/user/default.target.wants/sync@work.service",
                    "../sync@work.service");

        dir.write("etc/xdg/autostart/xdg-user-dirs.desktop",
                  desktop("Exec=xdg-user-dirs-update\n"));
        dir.write("etc/xdg/autostart/vendor-tray.desktop", desktop("Exec=/opt/vendor/tray\n"));

        dir.write(
            "etc/systemd/system/backup-agent.service",
            "[Service]\nExecStart=/opt/backup/agent\n[Install]\nWantedBy=multi-user.target\n");
        dir.symlink("etc/systemd/system/multi-user.target.wants/backup-agent.service",
                    "../backup-agent.service");
        // Lies under dir/lib, outside both roots, and is reached only through the absolute link
        // below; the test therefore expects the item to be found under the link's own path.
        dir.write("lib/systemd/system/ssh.service", "[Service]\nExecStart=/usr/sbin/sshd -D\n");
        dir.symlink("etc/systemd/system/multi-user.target.wants/ssh.service",
                    dir / "lib/systemd/system/ssh.service");
        dir.symlink("etc/systemd/system/multi-user.target.wants/old-agent.service",
                    "/opt/old/old-agent.service");
        // Has no wants link; systemctl's answer reports it disabled, and without tools the test
        // expects it to be live.
        dir.write("etc/systemd/system/vendor-daemon.service",
                  "[Service]\nExecStart=/opt/vendor/daemon\n");
    }

    // Builds absolute paths under roots.etc, for findItem lookups and for tool output that must
    // name real paths.
    std::string etc(const std::string& relative) const { return roots.etc + "/" + relative; }
    std::string home(const std::string& relative) const { return roots.home + "/" + relative; }

    // Pass withApt=false to leave apt-cache unanswered, so package origins stay unknown.
    void recordTools(FakeToolRunner& tools, bool withApt = true) const {
        // Exit status 1 comes with both owner lines and a stderr "no path found" line; the scan
        // must still use the owners. The "vendor-daemon:amd64, vendor-extras:" line is expected to
        // yield vendor-daemon.
        tools.recordAny(startup::kDpkgQuery,
                        {1,
                         "xdg-user-dirs: " + etc("xdg/autostart/xdg-user-dirs.desktop") + "\n" +
                             "vendor-tray: " + etc("xdg/autostart/vendor-tray.desktop") + "\n" +
                             "openssh-server: " + dir / "lib/systemd/system/ssh.service" + "\n" +
                             "vendor-daemon:amd64, vendor-extras: " +
                             etc("systemd/system/vendor-daemon.service") + "\n" +
                             "diversion by dash from: /bin/sh\n",
                         "dpkg-query: no path found matching pattern " +
                             etc("systemd/system/backup-agent.service") + "\n"});
        if (withApt) {
            // apt-cache policy with no package names maps package-file lines to origins: Debian
            // for deb.debian.org and Vendor for the vendor repository.
            tools.record(
                startup::kAptCache, {"policy"},
                {0,
                 "Package files:\n"
                 " 100 /var/lib/dpkg/status\n"
                 "     release a=now\n"
                 " 500 http://deb.debian.org/debian bookworm/main amd64 Packages\n"
                 "     release v=12.5,o=Debian,a=stable,n=bookworm,l=Debian,c=main,b=amd64\n"
                 "     origin deb.debian.org\n"
                 " 500 https://repo.vendor.example/apt stable/main amd64 Packages\n"
                 "     release o=Vendor,a=stable,n=stable,l=Vendor,c=main,b=amd64\n"
                 "     origin repo.vendor.example\n"
                 "Pinned packages:\n",
                 ""});
            // Shared version table for vendor-daemon and vendor-tray, both installed only from the
            // Vendor repository; the scan test expects neither to be system-owned.
            const std::string vendor =
                "  Installed: 2.1.0\n  Candidate: 2.1.0\n  Version table:\n *** 2.1.0 500\n"
                "        500 https://repo.vendor.example/apt stable/main amd64 Packages\n"
                "        100 /var/lib/dpkg/status\n";
            tools.recordAny(
                startup::kAptCache,
                {0,
                 "openssh-server:\n"
                 "  Installed: 1:9.2p1-2+deb12u1\n  Candidate: 1:9.2p1-2+deb12u2\n  Version "
                 "table:\n"
                 "     1:9.2p1-2+deb12u2 500\n"
                 "        500 http://deb.debian.org/debian bookworm/main amd64 Packages\n"
                 " *** 1:9.2p1-2+deb12u1 100\n"
                 "        100 /var/lib/dpkg/status\n"
                 "vendor-daemon:\n" +
                     vendor + "vendor-tray:\n" + vendor +
                     "xdg-user-dirs:\n"
                     "  Installed: 0.18-1\n  Candidate: 0.18-1\n  Version table:\n *** 0.18-1 500\n"
                     "        500 http://deb.debian.org/debian bookworm/main amd64 Packages\n"
                     "        100 /var/lib/dpkg/status\n",
                 ""});
        }
        // systemctl show blocks, separated by blank lines; vendor-daemon's disabled state is what
        // turns its file-only "live" into disabled.
        tools.recordAny(
            startup::kSystemctl,
            {0,
             "Id=backup-agent.service\nUnitFileState=enabled\nActiveState=active\n\n"
             "Id=vendor-daemon.service\nUnitFileState=disabled\nActiveState=inactive\n\n"
             "Id=sync@work.service\nUnitFileState=enabled\nActiveState=active\n",
             ""});
    }
};

}  // namespace qb::test
