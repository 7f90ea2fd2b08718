#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/AdminShell.h"
#include "support/TempDir.h"
#include "tidy/Scan.h"
#include "tidy/TidyEnvironment.h"
#include "walk/Sizing.h"

namespace qb::test {

// Runs administrator scripts with the test's own rights, letting the test look
// first; it reports the script's output, or on failure its errors, as pkexec's shell does.
class ShellAdmin final : public AdminShell {
  public:
    std::function<void(const std::string&)> before;
    std::function<void(const std::string&)> after;
    std::vector<std::string> commands;
    std::string output;  // where the script's standard output and error go
    AdminOutcome runAdminScript(const std::string& command) override {
        commands.push_back(command);
        if (before) before(command);
        const auto line = "/bin/sh -c " + shellQuote(command) + " >" + shellQuote(output + ".out") +
                          " 2>" + shellQuote(output + ".err");
        const bool ok = std::system(line.c_str()) == 0;
        if (after) after(command);
        auto message = readFile(output + (ok ? ".out" : ".err"));
        while (!message.empty() && message.back() == '\n') message.pop_back();
        if (ok) return {true, false, message.empty() ? "Done." : message};
        return {false, false, message.empty() ? "The command failed." : message};
    }
};

// A fixture home with the system folders beside it, stand-in process names
// and, where a test needs exact byte counts, stand-in sizes by path.
class TidyFixture : public ::testing::Test {
  protected:
    TempDir dir;
    std::vector<std::string> processes;
    std::vector<std::string> languages{"en"};
    std::vector<std::string> locales{"C.utf8", "POSIX"};  // what "locale -a" lists
    std::map<std::string, std::int64_t> sizes;            // overrides the real measurement

    // The home and a system tree ("sys/var/…", "sys/usr/…") beside it; the
    // delete-me folder is the test user's, standing in for root's.
    TidyRoots roots() const {
        TidyRoots r;
        r.home = dir / "home";
        r.xdg = xdgFolders(r.home, nullptr);
        r.userTrash = dir / "home/.local/share/Trash";
        r.system = dir / "sys";
        r.deleteMe = dir / ("sys" + std::string(kDeleteMeFolder));
        r.systemOwner = ::getuid();
        r.temporary = dir / "tmp";
        return r;
    }

    TidyEnvironment environment() const {
        TidyEnvironment env;
        env.roots = roots();
        env.processNames = [this] { return processes; };
        env.preferredLanguages = languages;
        env.installedLocales = [this] { return locales; };
        env.folderSize = [this](const std::string& path) {
            const auto it = sizes.find(path);
            return it != sizes.end() ? it->second : folderSize(path);
        };
        env.itemSize = [this](const std::string& path) {
            const auto it = sizes.find(path);
            return it != sizes.end() ? it->second : itemSize(path);
        };
        return env;
    }

    ShellAdmin shellAdmin() const {
        ShellAdmin admin;
        admin.output = dir / "admin-script";
        return admin;
    }

    void SetUp() override {
        dir.makeFolder("home");
        dir.makeFolder("tmp");
    }

    std::string home(const std::string& relative) const { return dir / ("home/" + relative); }
    // A folder in the home whose measured size is `bytes`.
    std::string folder(const std::string& relative, std::int64_t bytes) {
        const auto path = dir.makeFolder("home/" + relative);
        sizes[path] = bytes;
        return path;
    }
    std::string file(const std::string& relative, std::size_t length = 10) {
        return dir.write("home/" + relative, std::string(length, 'x'));
    }
    // A file of the system tree, e.g. system("/var/log/syslog.1").
    std::string system(const std::string& absolute, std::size_t length = 10) {
        return dir.write("sys" + absolute, std::string(length, 'x'));
    }
    std::string sys(const std::string& absolute) const { return dir / ("sys" + absolute); }

    std::vector<TidyGroup> scan(bool admin = false) {
        const auto env = environment();
        SealCache seals(env.roots.sealCacheFile());
        return runScan(ScanContext{env, seals}, admin);
    }
    TidyGroup scanOne(std::string_view name) {
        const auto env = environment();
        SealCache seals(env.roots.sealCacheFile());
        return scanCategory(ScanContext{env, seals}, named(name));
    }
    // The category a test names as the page does; a name no category has fails the test.
    static const Category& named(std::string_view name) {
        const auto* category = findCategory(name);
        if (!category) throw std::invalid_argument("no category " + std::string(name));
        return *category;
    }

    static std::vector<std::string> paths(const TidyGroup& group) {
        std::vector<std::string> found;
        for (const auto& item : group.items) found.push_back(item.path);
        return found;
    }
};

}  // namespace qb::test
