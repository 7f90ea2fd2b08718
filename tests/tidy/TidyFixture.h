#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "diskmap/Sizing.h"
#include "privileged/AdminShell.h"
#include "support/TempDir.h"
#include "tidy/Scan.h"
#include "tidy/TidyEnvironment.h"

namespace qb::test {

// Runs administrator scripts with the test's own rights, letting the test look first.
class ShellAdmin final : public AdminShell {
  public:
    std::function<void(const std::string&)> before;
    std::vector<std::string> commands;
    AdminOutcome runAdminScript(const std::string& command) override {
        commands.push_back(command);
        if (before) before(command);
        const auto line = "/bin/sh -c " + shellQuote(command) + " 2>/dev/null";
        if (std::system(line.c_str()) == 0) return {true, false, "Done."};
        return {false, false, "mv: cannot move"};
    }
};

// A fixture home with the system folders beside it, stand-in process names
// and, where a test needs exact byte counts, stand-in sizes by path.
class TidyFixture : public ::testing::Test {
  protected:
    TempDir dir;
    std::vector<std::string> processes;
    std::vector<std::string> languages{"en"};
    std::map<std::string, std::int64_t> sizes;  // overrides the real measurement

    TidyRoots roots() const {
        TidyRoots r;
        r.home = dir / "home";
        r.userTrash = dir / "home/.local/share/Trash";
        r.applications = dir / "Applications";
        r.library = dir / "Library";
        r.systemLogs = dir / "private/var/log";
        r.deleteMe = dir / "DeleteMe";
        r.temporary = dir / "tmp";
        return r;
    }

    TidyEnvironment environment() const {
        TidyEnvironment env;
        env.roots = roots();
        env.processNames = [this] { return processes; };
        env.preferredLanguages = languages;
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

    std::vector<TidyGroup> scan(bool admin = false) {
        const auto env = environment();
        SealCache seals(env.roots.sealCacheFile());
        return runScan(ScanContext{env, seals}, admin);
    }
    template <typename Scanner>
    TidyGroup scanOne(Scanner scanner) {
        const auto env = environment();
        SealCache seals(env.roots.sealCacheFile());
        return scanner(ScanContext{env, seals});
    }

    static std::vector<std::string> paths(const TidyGroup& group) {
        std::vector<std::string> found;
        for (const auto& item : group.items) found.push_back(item.path);
        return found;
    }
};

}  // namespace qb::test
