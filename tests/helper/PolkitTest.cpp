// The polkit side of the helper: the approval rule the app writes, the action
// the daemon asks about, and the daemon's question to a real polkitd.

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "QuenbrixHelper/PolkitAuthority.h"
#include "helper/HelperFixtures.h"
#include "privileged/HelperActions.h"
#include "privileged/SpawnToolRunner.h"
#include "support/TempDir.h"

namespace qb {
namespace {

using nlohmann::json;
using test::TempDir;
namespace fs = std::filesystem;

// Absolute tool paths; each test skips itself when one is absent rather than failing.
constexpr const char* kNode = "/usr/bin/node";
constexpr const char* kPolkitd = "/usr/lib/polkit-1/polkitd";
constexpr const char* kPkaction = "/usr/bin/pkaction";

TEST(ApprovalRule, IsJavaScriptThatLetsOnlyTheApproverThroughFromHerActiveLocalSession) {
    if (!fs::exists(kNode)) GTEST_SKIP() << "needs node to run the rule";
    TempDir dir;
    // Writes approvalRule's output for userName and checks its syntax with node. It then lets
    // evaluate-rule.js judge every request, giving a JSON array of "yes" or null per request; if
    // node fails, the parse yields a discarded value that equals no expected array.
    const auto run = [&](const std::string& userName, const json& requests) {
        const auto rule = dir.write("rule.js", approvalRule(userName));
        SpawnToolRunner tools;
        const auto syntax = tools.runTool(kNode, {"--check", rule});
        EXPECT_TRUE(syntax && syntax->status == 0) << (syntax ? syntax->err : "");
        const auto verdicts = tools.runTool(
            kNode, {QB_HELPER_TEST_DIR "/polkit/evaluate-rule.js", rule, requests.dump()});
        EXPECT_TRUE(verdicts && verdicts->status == 0) << (verdicts ? verdicts->err : "");
        return verdicts ? json::parse(verdicts->out, nullptr, false) : json();
    };
    const std::string action = "org.quenbrix.helper.manage-system";
    const json requests = json::array({
        {{"action", action}, {"user", "alice"}, {"local", true}, {"active", true}},
        {{"action", action}, {"user", "alice"}, {"local", true}, {"active", false}},
        {{"action", action}, {"user", "alice"}, {"local", false}, {"active", true}},
        {{"action", action}, {"user", "bob"}, {"local", true}, {"active", true}},
        {{"action", action}, {"user", "alice2"}, {"local", true}, {"active", true}},
        {{"action", "org.freedesktop.login1.reboot"},
         {"user", "alice"},
         {"local", true},
         {"active", true}},
    });
    // Only the exact action, from alice exactly (not alice2), in a session both local and active,
    // is let through; every other request gets null.
    EXPECT_EQ(run("alice", requests), json::parse(R"(["yes", null, null, null, null, null])"));
    // A user name is data, never code, whatever it holds.
    EXPECT_EQ(run("x\" || true || \"", requests),
              json::parse(R"([null, null, null, null, null, null])"));
    // A name holding a quote and backslashes still matches itself exactly, so the rule neither
    // breaks on it nor mangles it.
    EXPECT_EQ(
        run("o'neil\\\"",
            json::array(
                {{{"action", action}, {"user", "o'neil\\\""}, {"local", true}, {"active", true}}})),
        json::parse(R"(["yes"])"));
}

// A real polkitd on a private system bus, seeing only this test's action and
// rules folders.
class RealPolkitTest : public ::testing::Test {
  protected:
    // Skips without the tools, root or a daemon user. It then starts polkitd through
    // private-polkit.sh with only this test's policy and rule, and waits until pkaction can
    // describe the action.
    void SetUp() override {
        for (const char* tool : {kPolkitd, kPkaction, "/usr/bin/dbus-daemon", "/usr/bin/unshare"}) {
            if (!fs::exists(tool)) GTEST_SKIP() << "needs " << tool;
        }
        if (!test::runningAsRoot() || !::getpwnam("daemon")) {
            GTEST_SKIP() << "needs root and the user daemon";
        }
        // The temp dir and both folders are opened to other users with 0755.
        fs::permissions(dir.path(), fs::perms(0755));
        const auto actions = dir.makeFolder("actions");
        const auto rules = dir.makeFolder("rules");
        fs::copy_file(QB_HELPER_POLICY, actions + "/org.quenbrix.helper.policy");
        // No session here is active and local, so the approval rule itself could
        // never answer; this stand-in lets one user through unconditionally.
        dir.write("rules/10-test.rules",
                  "polkit.addRule(function (action, subject) {\n"
                  "    if (action.id === \"org.quenbrix.helper.manage-system\" &&\n"
                  "        subject.user === \"daemon\") return polkit.Result.YES;\n"
                  "});\n");
        for (const auto& path : {actions, rules}) fs::permissions(path, fs::perms(0755));
        address = "unix:path=" + (dir / "bus");
        // The child makes its own process group before exec'ing, and the parent sets it too, so
        // the group exists whichever runs first; 127 marks a failed exec.
        polkit = ::fork();
        if (polkit == 0) {
            ::setpgid(0, 0);
            ::execl("/bin/sh", "sh", QB_HELPER_TEST_DIR "/polkit/private-polkit.sh",
                    dir.path().c_str(), actions.c_str(), rules.c_str(), nullptr);
            ::_exit(127);
        }
        ::setpgid(polkit, polkit);
        // Polls up to 100 times at 0.1 s, about ten seconds, before giving up.
        for (int i = 0; i < 100 && !describe(); ++i) ::usleep(100000);
        ASSERT_TRUE(describe()) << "the private polkitd didn't come up";
    }
    void TearDown() override {
        // The negative pid signals the whole group, so every process the script started gets
        // SIGTERM.
        if (polkit > 0) {
            ::kill(-polkit, SIGTERM);
            ::waitpid(polkit, nullptr, 0);
        }
    }
    // pkaction's description of the action, one "key: value" line each.
    std::optional<std::map<std::string, std::string>> describe() {
        // Runs pkaction against the private bus in the C.UTF-8 locale. Only lines indented two
        // spaces with a colon count: "  implicit active:    auth_admin_keep" gives key "implicit
        // active" and value "auth_admin_keep".
        SpawnToolRunner tools;
        const auto result = tools.runTool(
            "/usr/bin/env", {"DBUS_SYSTEM_BUS_ADDRESS=" + address, "LC_ALL=C.UTF-8", kPkaction,
                             "--verbose", "--action-id", "org.quenbrix.helper.manage-system"});
        if (!result || result->status != 0) return std::nullopt;
        std::map<std::string, std::string> fields;
        std::istringstream lines(result->out);
        for (std::string line; std::getline(lines, line);) {
            const auto colon = line.find(':');
            if (colon == std::string::npos || !line.starts_with("  ")) continue;
            const auto value = line.find_first_not_of(' ', colon + 1);
            fields[line.substr(2, colon - 2)] =
                value == std::string::npos ? "" : line.substr(value);
        }
        return fields;
    }
    // Asks the daemon's question about a process running as `uid`.
    helperd::Authorization askAbout(uid_t uid) {
        // Forks a subject that switches all its gids and uids to uid, signals readiness with one
        // byte and waits. The parent then asks PolkitAuthority about it by pid, uid and pidfd on
        // the private bus, and kills and reaps it afterwards.
        int ready[2];
        if (::pipe(ready) != 0) return helperd::Authorization::unavailable;
        const pid_t subject = ::fork();
        if (subject == 0) {
            ::close(ready[0]);
            if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(1);
            (void)!::write(ready[1], "R", 1);
            ::pause();
            ::_exit(0);
        }
        // Asked only once the subject runs as `uid`; a subject that couldn't become it
        // closes the pipe unread and is asked about as whatever it is.
        ::close(ready[1]);
        char byte = 0;
        (void)!::read(ready[0], &byte, 1);
        ::close(ready[0]);
        // Opened while the subject is alive and paused, so the pidfd names this very process.
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, subject, 0));
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
        // The bus address is set only for this check and cleared right after.
        helperd::PolkitAuthority authority(std::chrono::seconds(10));
        const auto verdict = authority.check({subject, uid, pidfd});
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        ::close(pidfd);
        ::kill(subject, SIGKILL);
        ::waitpid(subject, nullptr, 0);
        return verdict;
    }

    TempDir dir;
    std::string address;
    pid_t polkit = -1;
};

TEST_F(RealPolkitTest, TheActionAsksAnAdministratorOfActiveLocalSessionsOnly) {
    const auto fields = describe();
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->at("implicit any"), "no");
    EXPECT_EQ(fields->at("implicit inactive"), "no");
    EXPECT_EQ(fields->at("implicit active"), "auth_admin_keep");
    EXPECT_EQ(fields->at("vendor"), "Quenbrix");
}

TEST_F(RealPolkitTest, TheDaemonsQuestionGetsPolkitsAnswer) {
    // daemon passes through the test's own rule; nobody matches no rule and gets denied.
    EXPECT_EQ(askAbout(::getpwnam("daemon")->pw_uid), helperd::Authorization::granted);
    // Not approved, and in no active local session: polkit says no outright.
    EXPECT_EQ(askAbout(test::kNobody), helperd::Authorization::denied);
}

// An unreachable bus gives unavailable. The pidfd is opened before waitpid reaps the child, so it
// names a process that has already exited, and that process is answered denied.
TEST(PolkitAuthority, NoBusMeansNoAnswerAndAProcessThatIsGoneIsNeverAsked) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quenbrix-bus", 1);
    helperd::PolkitAuthority authority(std::chrono::seconds(2));
    EXPECT_EQ(authority.check({::getpid(), ::getuid(), -1}), helperd::Authorization::unavailable);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");

    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, gone, 0));
    ::waitpid(gone, nullptr, 0);
    EXPECT_EQ(authority.check({gone, 0, pidfd}), helperd::Authorization::denied);
    ::close(pidfd);
}

}  // namespace
}  // namespace qb
