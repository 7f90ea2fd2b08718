// The real daemon and the real client over a real socket. The daemon runs as
// root (as under systemd) and the client as "nobody", the way an app runs.

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "QuenbrixHelper/Service.h"
#include "helper/HelperFixtures.h"
#include "privileged/CommandRunner.h"
#include "privileged/HelperClient.h"
#include "support/TempDir.h"

namespace qb {
namespace {

using helperd::HelperConfig;
using test::TempDir;
namespace fs = std::filesystem;

int listenOn(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    ::chmod(path.c_str(), 0666);
    return fd;
}

class ClientDaemonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::runningAsRoot() || !fs::exists("/usr/bin/setpriv") || !::getpwnam("nobody")) {
            GTEST_SKIP() << "needs root, setpriv and the user nobody to run both sides";
        }
        fs::permissions(dir.path(), fs::perms(0755));
        probe = dir / "bin/qb-helper-probe";
        fs::create_directories(dir / "bin");
        fs::copy_file(QB_HELPER_PROBE, probe);
        ::chmod(probe.c_str(), 0755);
        socketPath = dir.makeFolder("run") + "/helper.sock";
        home = dir.makeFolder("home");
        dir.makeFolder("home/.local/share");
        dir.write("home/.cache/junk", "x");
        test::giveToCaller(home);

        config.layout = helperd::HelperLayout{{}, {}, {{".cache", true}}, {".service"}, "no"};
        config.users = test::usersWithHome(home);
        config.trustedClient = probe;
        config.tools.systemctl = test::writeScript(dir / "tools/systemctl", "sleep 3");
        config.tools.systemctlLimit = std::chrono::seconds(2);
        config.requestWait = std::chrono::milliseconds(2000);

        listening = listenOn(socketPath);
        ASSERT_GE(listening, 0);
        ASSERT_EQ(::listen(listening, 16), 0);
        daemon = std::thread([this] { helperd::serve(listening, config, &stop); });
    }
    void TearDown() override {
        stop = true;
        if (daemon.joinable()) daemon.join();
        if (listening >= 0) ::close(listening);
    }

    // Runs the probe (as nobody unless told otherwise) and reads its one line.
    nlohmann::json runProbe(std::vector<std::string> args, bool asNobody = true,
                            const std::string& program = {}, int limitMs = 5000) {
        std::vector<std::string> line{program.empty() ? probe : program, socketPath,
                                      std::to_string(limitMs)};
        line.insert(line.end(), args.begin(), args.end());
        if (asNobody) {
            line.insert(line.begin(),
                        {"--reuid", "nobody", "--regid", "nogroup", "--clear-groups"});
        }
        SpawnToolRunner tools;
        const auto tool = asNobody ? std::string("/usr/bin/setpriv") : line.front();
        if (!asNobody) line.erase(line.begin());
        const auto result = tools.runTool(tool, line);
        if (!result) return {};
        auto parsed = nlohmann::json::parse(result->out, nullptr, false);
        return parsed.is_discarded() ? nlohmann::json{{"raw", result->out + result->err}} : parsed;
    }
    static nlohmann::json outcome(const std::string& kind, const std::string& message) {
        return {{"kind", kind}, {"message", message}};
    }
    std::string framedHex(const std::string& body) {
        const auto framed = protocol::frame(body).value();
        std::string hex;
        for (const unsigned char c : framed) {
            static const char* digits = "0123456789abcdef";
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        return hex;
    }

    TempDir dir;
    std::string probe;
    std::string socketPath;
    std::string home;
    HelperConfig config;
    int listening = -1;
    std::atomic<bool> stop{false};
    std::thread daemon;
};

TEST_F(ClientDaemonTest, PingAnswersWithTheExactText) {
    EXPECT_EQ(runProbe({"ping"}),
              outcome("ok", "alive — running as uid=0 euid=0 pid=" + std::to_string(::getpid()) +
                                ", caller uid=65534"));
}

TEST_F(ClientDaemonTest, JobsAnswerWithTheirExactTexts) {
    EXPECT_EQ(runProbe({"call", "trashPath", "/etc/passwd"}),
              outcome("failed", "that path is outside what this helper may remove"));
    EXPECT_EQ(runProbe({"call", "bootoutLabel", "com.x; rm -rf /", "system"}),
              outcome("failed", "that isn't a launchd label we'll act on"));
    EXPECT_EQ(runProbe({"call", "runPeriodicMaintenance"}),
              outcome("failed", helperd::kNeedsAdministrator));
    EXPECT_EQ(runProbe({"call", "trashPath", home + "/.cache/junk"}),
              outcome("ok", "moved to the Trash"));
    struct stat info {};
    ASSERT_EQ(::lstat((home + "/.local/share/Trash/files/junk").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, test::kNobody);
    EXPECT_TRUE(fs::exists("/etc/passwd"));
}

TEST_F(ClientDaemonTest, ARequestThatReachedTheDaemonAndTimedOutIsFailed) {
    EXPECT_EQ(runProbe({"call", "bootoutLabel", "com.vendor.agent", "gui/65534"}, true, {}, 500),
              outcome("failed", "the helper didn't answer in time"));
}

TEST_F(ClientDaemonTest, RootIsNeverServed) {
    EXPECT_EQ(
        runProbe({"ping"}, false)["message"],
        "alive — running as uid=0 euid=0 pid=" + std::to_string(::getpid()) + ", caller unknown");
    EXPECT_EQ(runProbe({"call", "trashPath", home + "/.cache/junk"}, false),
              outcome("failed", "couldn't identify the calling user"));
    EXPECT_TRUE(fs::exists(home + "/.cache/junk"));
}

TEST_F(ClientDaemonTest, AProgramOtherThanTheInstalledAppIsClosedBeforeItsRequest) {
    // A copy of the very same program is another file: refused as well.
    const auto copy = dir / "bin/copy-of-probe";
    fs::copy_file(probe, copy);
    ::chmod(copy.c_str(), 0755);
    EXPECT_EQ(runProbe({"call", "trashPath", home + "/.cache/junk"}, true, copy),
              outcome("unavailable", "couldn't reach the helper: it refused the connection"));
    EXPECT_EQ(runProbe({"ping"}, true, copy), outcome("none", ""));

    // And the test program itself, connecting from right here.
    SocketHelperConnection self([] { return true; }, {socketPath, 0, std::chrono::seconds(5)});
    EXPECT_FALSE(self.ping());
    EXPECT_TRUE(fs::exists(home + "/.cache/junk"));
}

TEST_F(ClientDaemonTest, MalformedAndOversizedFramesNeverRunAJob) {
    const auto notUnderstood = protocol::encodeReply({false, protocol::kNotUnderstood});
    auto answer = runProbe({"raw", framedHex(R"({"op":"rmrf","args":{}})")});
    EXPECT_EQ(answer["frames"], 2);
    EXPECT_EQ(answer["reply"], notUnderstood);
    answer = runProbe({"raw", "00000003616263"});  // "abc"
    EXPECT_EQ(answer["reply"], notUnderstood);
    // Announcing more than the cap gets the connection closed, no reply.
    answer = runProbe({"raw", "7fffffff" + std::string(64, 'a')});
    EXPECT_EQ(answer["frames"], 1);
    // A frame that never completes is dropped at the read time-out.
    answer = runProbe({"raw", "00000100" + framedHex("{}").substr(8)});
    EXPECT_EQ(answer["frames"], 1);
    EXPECT_EQ(runProbe({"ping"})["kind"], "ok");
}

TEST_F(ClientDaemonTest, TheClientChecksTheDaemonToo) {
    SocketHelperConnection missing([] { return true; },
                                   {dir / "run/nothing.sock", 0, std::chrono::seconds(2)});
    EXPECT_EQ(missing.call("trashPath", {"/x"}).message,
              "couldn't reach the helper: No such file or directory");
    EXPECT_EQ(missing.call("trashPath", {"/x"}).kind, HelperOutcome::Kind::unavailable);

    // A socket in a folder anyone may write is not trusted, whoever listens.
    const auto open = dir.makeFolder("open");
    fs::permissions(open, fs::perms(0777));
    const int planted = listenOn(open + "/helper.sock");
    ASSERT_EQ(::listen(planted, 1), 0);
    SocketHelperConnection plantedClient([] { return true; },
                                         {open + "/helper.sock", 0, std::chrono::seconds(2)});
    EXPECT_EQ(plantedClient.call("trashPath", {"/x"}).message,
              "couldn't reach the helper: its socket isn't one only the system controls");
    ::close(planted);

    // A daemon that is not root: the socket is root's, but whoever listens is not.
    const auto path = dir / "run/notroot.sock";
    const int bound = listenOn(path);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(test::kNogroup, test::kNogroup, test::kNogroup) != 0 ||
            ::setresuid(test::kNobody, test::kNobody, test::kNobody) != 0 ||
            ::listen(bound, 1) != 0) {
            ::_exit(1);
        }
        const int peer = ::accept(bound, nullptr, nullptr);
        ::sleep(2);
        ::close(peer);
        ::_exit(0);
    }
    ::usleep(200000);
    SocketHelperConnection notRoot([] { return true; }, {path, 0, std::chrono::seconds(2)});
    EXPECT_EQ(notRoot.call("trashPath", {"/x"}).message,
              "couldn't reach the helper: it isn't running as root");
    ::close(bound);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    SocketHelperConnection off([] { return false; }, {socketPath, 0, std::chrono::seconds(2)});
    EXPECT_EQ(off.call("trashPath", {"/x"}).message, "the helper isn't installed");
    EXPECT_FALSE(off.ping());
}

TEST_F(ClientDaemonTest, TheRealProgramTakesItsSocketFromSystemdAndServesOnlyTheInstalledApp) {
    const auto path = dir / "run/real.sock";
    const int fd = listenOn(path);
    ASSERT_EQ(::listen(fd, 4), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(fd, 3);
        const auto pid = std::to_string(::getpid());
        ::setenv("LISTEN_PID", pid.c_str(), 1);
        ::setenv("LISTEN_FDS", "1", 1);
        ::execl(QB_HELPER_DAEMON, QB_HELPER_DAEMON, nullptr);
        ::_exit(127);
    }
    ::close(fd);
    const auto saved = socketPath;
    socketPath = path;
    EXPECT_EQ(runProbe({"call", "trashPath", home + "/.cache/junk"}),
              outcome("unavailable", "couldn't reach the helper: it refused the connection"));
    socketPath = saved;
    EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), 0) << "the daemon must still be running";
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(fs::exists(home + "/.cache/junk"));
}

TEST(HelperProgram, RefusesToRunWithoutASocketFromSystemd) {
    SpawnToolRunner tools;
    const auto result = tools.runTool(QB_HELPER_DAEMON, {});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 1);
}

}  // namespace
}  // namespace qb
