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
#include "privileged/HelperClient.h"
#include "privileged/SpawnToolRunner.h"
#include "shared/FrameSocket.h"
#include "support/TempDir.h"

namespace qb {
namespace {

using helperd::HelperConfig;
using test::TempDir;
namespace fs = std::filesystem;

// Binds a Unix stream socket at the path and opens the file to every user with mode 0666, so a
// client running as nobody can connect; the caller still has to call listen. Returns -1 when
// binding fails.
int listenOn(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte short of sun_path keeps the zero-filled address terminated; a longer path
    // is cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    ::chmod(path.c_str(), 0666);
    return fd;
}

// Runs the real daemon on a thread of this root process, serving a socket in a temporary folder,
// and talks to it through a copied probe program run as nobody or as the second user 65533.
class ClientDaemonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::runningAsRoot() || !fs::exists("/usr/bin/setpriv") || !::getpwnam("nobody")) {
            GTEST_SKIP() << "needs root, setpriv and the user nobody to run both sides";
        }
        // The temporary folder must be traversable by nobody, who runs the probe and owns the home
        // inside it.
        fs::permissions(dir.path(), fs::perms(0755));
        probe = dir / "bin/qb-helper-probe";
        fs::create_directories(dir / "bin");
        // config.trustedClient names this copy's path; a later test shows that another file with
        // the same bytes is refused.
        fs::copy_file(QB_HELPER_PROBE, probe);
        ::chmod(probe.c_str(), 0755);
        socketPath = dir.makeFolder("run") + "/helper.sock";
        home = dir.makeFolder("home");
        dir.makeFolder("home/.local/share");
        // The file in the cache that the trashPath tests move; giveToCaller then hands the whole
        // home to nobody.
        dir.write("home/.cache/junk", "x");
        test::giveToCaller(home);

        // A second user, the one who approved the helper.
        approvedHome = dir.makeFolder("approved");
        dir.makeFolder("approved/.local/share");
        ::chown(approvedHome.c_str(), kApproved, kApproved);
        ::chown((approvedHome + "/.local").c_str(), kApproved, kApproved);
        ::chown((approvedHome + "/.local/share").c_str(), kApproved, kApproved);

        // The tests below act on .service files under .config/systemd/user and on paths under
        // .cache, the folders named here.
        config.layout = helperd::HelperLayout{
            {{".config/systemd/user", true}}, {}, {{".cache", true}}, {".service"}, "no"};
        // Resolves only nobody and the approver; any other uid, root included, has no entry.
        config.users = [this](uid_t uid) -> std::optional<helperd::UserEntry> {
            if (uid == test::kNobody)
                return helperd::UserEntry{"nobody", test::kNogroup, home, {test::kNogroup}};
            if (uid == kApproved)
                return helperd::UserEntry{"approved", kApproved, approvedHome, {kApproved}};
            return std::nullopt;
        };
        // The fake authority grants administrator jobs to uid 65533 only, so nobody's
        // thinLocalSnapshots call is refused and the approver's succeeds.
        authority->verdict = helperd::Authorization::granted;
        authority->onlyFor = kApproved;
        config.authority = authority;
        config.trustedClient = probe;
        // systemctl sleeps 3 seconds against a 2-second limit, so a bootoutLabel that reaches it
        // times out unless a case rewrites the script.
        config.tools.systemctl = test::writeScript(dir / "tools/systemctl", "sleep 3");
        config.tools.systemctlLimit = std::chrono::seconds(2);
        config.tools.thinning = {
            test::writeScript(dir / "tools/thin", "exit 0"), {}, std::chrono::seconds(5)};

        listening = listenOn(socketPath);
        ASSERT_GE(listening, 0);
        ASSERT_EQ(::listen(listening, 16), 0);
        // serve runs on its own thread of this process, so the pid that ping reports is this
        // test's pid.
        daemon = std::thread([this] { helperd::serve(listening, config, &stop); });
    }
    void TearDown() override {
        // serve is given a pointer to stop, and the join below waits for it to return.
        stop = true;
        if (daemon.joinable()) daemon.join();
        if (listening >= 0) ::close(listening);
    }

    // Runs the probe (as nobody unless told otherwise) and reads its one line.
    nlohmann::json runProbe(std::vector<std::string> args, bool asNobody = true,
                            const std::string& program = {}, int limitMs = 5000,
                            uid_t user = test::kNobody) {
        // The order is program, socket path, time limit in milliseconds, then the probe's own
        // arguments; with asNobody, setpriv options go in front and the whole line becomes
        // setpriv's arguments.
        std::vector<std::string> line{program.empty() ? probe : program, socketPath,
                                      std::to_string(limitMs)};
        line.insert(line.end(), args.begin(), args.end());
        if (asNobody) {
            const auto id = std::to_string(user);
            line.insert(line.begin(), {"--reuid", id, "--regid", id, "--clear-groups"});
        }
        SpawnToolRunner tools;
        const auto tool = asNobody ? std::string("/usr/bin/setpriv") : line.front();
        // Run directly, the program is the tool, so it is taken off the front of its own argument
        // list.
        if (!asNobody) line.erase(line.begin());
        const auto result = tools.runTool(tool, line);
        // No result from the runner gives null JSON; output that isn't JSON comes back as {"raw":
        // stdout plus stderr} so a failing expectation shows it.
        if (!result) return {};
        auto parsed = nlohmann::json::parse(result->out, nullptr, false);
        return parsed.is_discarded() ? nlohmann::json{{"raw", result->out + result->err}} : parsed;
    }
    static nlohmann::json outcome(const std::string& kind, const std::string& message) {
        return {{"kind", kind}, {"message", message}};
    }
    // Frames the body as the protocol does and spells each byte as two lower-case hex digits, high
    // nibble first, for the probe's raw mode: a byte 0x7b becomes "7b".
    std::string framedHex(const std::string& body) {
        const auto framed = protocol::frame(body).value();
        std::string hex;
        for (const char byte : framed) {
            const auto c = static_cast<unsigned char>(byte);
            static const char* digits = "0123456789abcdef";
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        return hex;
    }

    // Starts the probe as `user` without waiting for it; its output comes through `out`.
    pid_t startProbe(uid_t user, std::vector<std::string> args, int& out) {
        // Runs the probe through setpriv as user with no supplementary groups; the time limit is
        // the first of args, since the probe takes it right after the socket path.
        const auto id = std::to_string(user);
        std::vector<std::string> line{"/usr/bin/setpriv", "--reuid", id,        "--regid", id,
                                      "--clear-groups",   probe,     socketPath};
        line.insert(line.end(), args.begin(), args.end());
        int ends[2];
        if (::pipe(ends) != 0) return -1;
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(ends[1], 1);
            std::vector<char*> argv;
            for (auto& arg : line) argv.push_back(arg.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(ends[1]);
        // The parent closes its write end so reading reaches end of file once the child exits; out
        // is the read end, and the caller owns it.
        out = ends[0];
        return child;
    }
    // One line without its line feed; blocks until it is complete or the writer has gone.
    static std::string readLine(int fd) {
        std::string line;
        // Reads one byte at a time so nothing past the line feed is taken from the pipe, leaving
        // the rest for readAll.
        for (char c = 0; ::read(fd, &c, 1) == 1 && c != '\n';) line += c;
        return line;
    }

    static std::string readAll(int fd) {
        std::string text;
        char chunk[512];
        // Reads until end of file or an error, then closes fd, so it can be used once per
        // descriptor.
        for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) {
            text.append(chunk, static_cast<std::size_t>(got));
        }
        ::close(fd);
        return text;
    }

    // A second unprivileged uid, the only one the fake authority approves.
    static constexpr uid_t kApproved = 65533;
    TempDir dir;
    std::string probe;
    std::string socketPath;
    std::string home;
    std::string approvedHome;
    std::shared_ptr<test::FakeAuthority> authority = std::make_shared<test::FakeAuthority>();
    HelperConfig config;
    int listening = -1;
    std::atomic<bool> stop{false};
    std::thread daemon;
};

TEST_F(ClientDaemonTest, PingAnswersWithTheExactText) {
    // The text names the daemon's uids and pid, which is this test process since serve runs on a
    // thread, and nobody's uid 65534.
    EXPECT_EQ(runProbe({"ping"}),
              outcome("ok", "alive — running as uid=0 euid=0 pid=" + std::to_string(::getpid()) +
                                ", caller uid=65534"));
}

TEST_F(ClientDaemonTest, JobsAnswerWithTheirExactTexts) {
    // The refusals come first; the last call moves the junk file, and the Trash copy must still
    // belong to nobody.
    EXPECT_EQ(runProbe({"call", "trashPath", "/etc/passwd"}),
              outcome("failed", "that path is outside what this helper may remove"));
    EXPECT_EQ(runProbe({"call", "bootoutLabel", "com.x; rm -rf /", "system"}),
              outcome("failed", "that isn't a unit name we'll act on"));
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
    // A 500 ms client limit, shorter than the fixture's systemctl sleep, yields the no-answer
    // failure.
    EXPECT_EQ(runProbe({"call", "bootoutLabel", "com.vendor.agent", "gui/65534"}, true, {}, 500),
              outcome("failed", "the helper didn't answer in time"));
}

TEST_F(ClientDaemonTest, RootIsNeverServed) {
    // Run as root, the probe still gets a ping answer, but the caller is unknown and the job is
    // refused, so the junk file stays.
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
    // The copy has the same bytes at another path, which is not the one in config.trustedClient.
    fs::copy_file(probe, copy);
    ::chmod(copy.c_str(), 0755);
    EXPECT_EQ(runProbe({"call", "trashPath", home + "/.cache/junk"}, true, copy),
              outcome("unavailable", "couldn't reach the helper: it refused the connection"));
    // For a ping the probe prints kind none with an empty message when the connection is refused.
    EXPECT_EQ(runProbe({"ping"}, true, copy), outcome("none", ""));

    // And the test program itself, connecting from right here.
    SocketHelperConnection self([] { return true; }, {socketPath, 0, std::chrono::seconds(5)});
    // This test binary is another program, so its ping fails too.
    EXPECT_FALSE(self.ping());
    EXPECT_TRUE(fs::exists(home + "/.cache/junk"));
}

TEST_F(ClientDaemonTest, MalformedAndOversizedFramesNeverRunAJob) {
    // Both malformed frames below must produce exactly this reply, the encoded not-understood
    // refusal.
    const auto notUnderstood = protocol::encodeReply({false, protocol::kNotUnderstood});
    auto answer = runProbe({"raw", framedHex(R"({"op":"rmrf","args":{}})")});
    // Two frames reached the probe: the hello and the reply.
    EXPECT_EQ(answer["frames"], 2);
    EXPECT_EQ(answer["reply"], notUnderstood);
    answer = runProbe({"raw", "00000003616263"});  // "abc"
    EXPECT_EQ(answer["reply"], notUnderstood);
    // Announcing more than the cap gets the connection closed, no reply.
    answer = runProbe({"raw", "7fffffff" + std::string(64, 'a')});
    // Only the hello arrives; the daemon closes without replying.
    EXPECT_EQ(answer["frames"], 1);
    // A frame that never completes is dropped at the read time-out.
    answer = runProbe({"raw", "00000100" + framedHex("{}").substr(8)});
    EXPECT_EQ(answer["frames"], 1);
    // The daemon still serves after all of these.
    EXPECT_EQ(runProbe({"ping"})["kind"], "ok");
}

TEST_F(ClientDaemonTest, TheClientChecksTheDaemonToo) {
    // A socket path with nothing behind it reports the system's error text and the unavailable
    // kind, which the client keeps apart from a failed job.
    SocketHelperConnection missing([] { return true; },
                                   {dir / "run/nothing.sock", 0, std::chrono::seconds(2)});
    EXPECT_EQ(missing.call("trashPath", {"/x"}).message,
              "couldn't reach the helper: No such file or directory");
    EXPECT_EQ(missing.call("trashPath", {"/x"}).kind, HelperOutcome::Kind::unavailable);

    // A socket in a folder anyone may write is not trusted, whoever listens.
    const auto open = dir.makeFolder("open");
    // Mode 0777 lets anyone replace a socket here, so the client refuses it even though root is
    // listening.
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
    int listenerReady[2];
    ASSERT_EQ(::pipe(listenerReady), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(listenerReady[0]);
        // The child drops to nobody for all three user and group ids before listen, so the
        // listener is not root though the socket file is root's.
        if (::setresgid(test::kNogroup, test::kNogroup, test::kNogroup) != 0 ||
            ::setresuid(test::kNobody, test::kNobody, test::kNobody) != 0 ||
            ::listen(bound, 1) != 0) {
            ::_exit(1);
        }
        (void)!::write(listenerReady[1], "L", 1);
        // Holds the accepted connection for two seconds; the parent kills the child once its check
        // is done.
        const int peer = ::accept(bound, nullptr, nullptr);
        ::sleep(2);
        ::close(peer);
        ::_exit(0);
    }
    ::close(listenerReady[1]);
    // The child says when it listens as nobody; nothing to read means it never did.
    char ready = 0;
    // Without this handshake the client could connect before the child is listening as nobody.
    ASSERT_EQ(::read(listenerReady[0], &ready, 1), 1) << "the non-root listener didn't start";
    ::close(listenerReady[0]);
    SocketHelperConnection notRoot([] { return true; }, {path, 0, std::chrono::seconds(2)});
    EXPECT_EQ(notRoot.call("trashPath", {"/x"}).message,
              "couldn't reach the helper: it isn't running as root");
    ::close(bound);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    // A first argument that returns false makes the connection report that the helper isn't
    // installed, even with the fixture's working socket path.
    SocketHelperConnection off([] { return false; }, {socketPath, 0, std::chrono::seconds(2)});
    EXPECT_EQ(off.call("trashPath", {"/x"}).message, "the helper isn't installed");
    EXPECT_FALSE(off.ping());
}

TEST_F(ClientDaemonTest, TheRealProgramTakesItsSocketFromSystemdAndServesOnlyTheInstalledApp) {
    const auto path = dir / "run/real.sock";
    const int fd = listenOn(path);
    ASSERT_EQ(::listen(fd, 4), 0);
    // The child puts the listening socket at descriptor 3 and sets LISTEN_PID and LISTEN_FDS, the
    // systemd socket-activation convention, before running the real daemon program.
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
    // The probe is pointed at the real daemon for this one call, and socketPath is restored for
    // the rest of the test.
    socketPath = path;
    EXPECT_EQ(runProbe({"call", "trashPath", home + "/.cache/junk"}),
              outcome("unavailable", "couldn't reach the helper: it refused the connection"));
    socketPath = saved;
    // WNOHANG returns 0 only while the child runs, so refusing the client must not have ended the
    // daemon.
    EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), 0) << "the daemon must still be running";
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(fs::exists(home + "/.cache/junk"));
}

// What a hostile local user tries, each through the real client as an
// unprivileged user. The peer check lets the probe in, as it would a copy of
// the app running someone's LD_PRELOAD: nothing below relies on it.
TEST_F(ClientDaemonTest, HostileRequestsFromOrdinaryUsers) {
    struct stat info {};
    // Returns the owner of the path without following a link, or -1 if lstat fails; info keeps the
    // last result for the mode check below.
    const auto ownerOf = [&](const std::string& path) {
        return ::lstat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_uid) : -1L;
    };
    const std::string trash = home + "/.local/share/Trash/";
    const std::string secret = dir.write("secret", "root:$6$hash");
    ::chmod(secret.c_str(), 0600);
    // 250 'n' plus ".txt" is 254 bytes, longer than the 245 that trashName allows at limit 255.
    const std::string longName = std::string(250, 'n') + ".txt";
    // 20000 bytes of 0x01, the same run the rewritten systemctl prints, used to check the start of
    // the escaped message.
    const std::string noisy = std::string(20000, '\x01');

    // plant prepares files before the call, user is who runs the probe, and verify checks the file
    // system or a message too variable to compare whole.
    struct Case {
        std::string name;
        std::function<void()> plant;
        uid_t user;
        std::vector<std::string> request;
        std::string kind;
        std::string message;  // "" when `verify` judges the message
        std::function<void(const std::string& message)> verify;
    };
    const std::vector<Case> cases{
        {"another user's file renamed into the caller's cache",
         [&] {
             // The file sits in nobody's cache but belongs to the approver, so owning the folder
             // is not enough to move it.
             dir.write("home/.cache/their-diary", "private");
             ::chown((home + "/.cache/their-diary").c_str(), kApproved, kApproved);
             ::chmod((home + "/.cache/their-diary").c_str(), 0600);
         },
         test::kNobody,
         {"call", "trashPath", home + "/.cache/their-diary"},
         "failed",
         helperd::kNotYours,
         [&](const std::string&) {
             EXPECT_EQ(ownerOf(home + "/.cache/their-diary"), kApproved);
             EXPECT_FALSE(fs::exists(trash + "files/their-diary"));
         }},
        {"a hard link to a root-owned file posing as a unit file",
         [&] {
             fs::create_directories(home + "/.config/systemd/user");
             test::giveToCaller(home + "/.config");
             // A hard link under the caller's unit folder shares the root-owned inode; verify
             // checks that its owner and 0600 mode are unchanged.
             ASSERT_EQ(::link(secret.c_str(), (home + "/.config/systemd/user/x.service").c_str()),
                       0);
         },
         test::kNobody,
         {"call", "trashLaunchdPlist", home + "/.config/systemd/user/x.service"},
         "failed",
         helperd::kNotYours,
         [&](const std::string&) {
             EXPECT_EQ(ownerOf(secret), 0);
             EXPECT_EQ(info.st_mode & 0777, 0600u);
         }},
        {"the caller's own file with a second name elsewhere",
         [&] {
             // A file the caller owns is still refused when a second link to it lies outside the
             // cache.
             const auto own = dir.write("home/.cache/twice", "x");
             test::giveToCaller(own);
             ASSERT_EQ(::link(own.c_str(), (dir / "twice-elsewhere").c_str()), 0);
         },
         test::kNobody,
         {"call", "trashPath", home + "/.cache/twice"},
         "failed",
         helperd::kNotYours,
         nullptr},
        {"a path through a folder the caller can't open, leading to something",
         [&] {
             // Written after giveToCaller, the locked folder belongs to this root process with
             // mode 0700; the next case expects the same message for a path that doesn't exist, so
             // the answer reveals nothing about what lies inside.
             dir.write("home/.cache/locked/inner/x", "x");
             ::chmod((home + "/.cache/locked").c_str(), 0700);
         },
         test::kNobody,
         {"call", "trashPath", home + "/.cache/locked/inner/x"},
         "failed",
         "that path is outside what this helper may remove",
         nullptr},
        {"the same folder, leading to nothing, answers alike",
         nullptr,
         test::kNobody,
         {"call", "trashPath", home + "/.cache/locked/none/x"},
         "failed",
         "that path is outside what this helper may remove",
         nullptr},
        {"a user who didn't approve the helper asks for a system job",
         nullptr,
         test::kNobody,
         {"call", "thinLocalSnapshots"},
         "failed",
         helperd::kNeedsAdministrator,
         nullptr},
        {"the approving user asks for the same job",
         nullptr,
         kApproved,
         {"call", "thinLocalSnapshots"},
         "ok",
         "thinned",
         nullptr},
        {"an overlong name is shortened, keeping its extension",
         [&] { test::giveToCaller(dir.write("home/.cache/" + longName, "x")); },
         test::kNobody,
         {"call", "trashPath", home + "/.cache/" + longName},
         "ok",
         "moved to the Trash",
         [&](const std::string&) {
             // 255 less 10 less the 4 bytes of ".txt" leaves 241 'n', a 245-byte name, matching
             // trashName's cut at limit 255.
             const std::string kept = std::string(255 - 10 - 4, 'n') + ".txt";
             EXPECT_TRUE(fs::exists(trash + "files/" + kept));
             EXPECT_TRUE(fs::exists(trash + "info/" + kept + ".trashinfo"));
             EXPECT_EQ(ownerOf(trash + "files/" + kept), test::kNobody);
         }},
        {"a reply that needs escaping still fits its frame",
         [&] {
             // Rewrites systemctl to print 20000 0x01 bytes and fail, so the reply carries a long
             // message of control characters; verify wants at least 10000 of them kept and an
             // ellipsis at the end.
             test::writeScript(config.tools.systemctl,
                               "head -c 20000 /dev/zero | tr '\\0' '\\001'; exit 1");
         },
         test::kNobody,
         {"call", "bootoutLabel", "com.vendor.agent", "gui/65534"},
         "failed",
         "",
         [&](const std::string& message) {
             EXPECT_GT(message.size(), 10000u);
             EXPECT_TRUE(message.starts_with(noisy.substr(0, 10000)));
             EXPECT_TRUE(message.ends_with("…"));
         }},
    };
    // Cases run in order on one fixture, so a later case relies on files an earlier one planted,
    // as the second locked-folder case does.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.plant) c.plant();
        const auto answer = runProbe(c.request, true, {}, 5000, c.user);
        EXPECT_EQ(answer["kind"], c.kind) << answer.dump();
        if (!c.message.empty()) {
            EXPECT_EQ(answer["message"], c.message);
        }
        // value gives an empty string when the answer has no message, such as null JSON from a run
        // that failed.
        if (c.verify) c.verify(answer.value("message", ""));
    }
}

TEST_F(ClientDaemonTest, ASilentFloodFromOneUserNeverKeepsAnotherOut) {
    int out = -1;
    // The approver's probe gets a 3000 ms limit and runs hold with 8, keeping its connections open
    // without sending.
    const pid_t flood = startProbe(kApproved, {"3000", "hold", "8"}, out);
    ASSERT_GT(flood, 0);
    // The flood prints its line once every connection is open; it then holds them, silent.
    const auto greeted = readLine(out);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(runProbe({"ping"})["kind"], "ok");
    // The ping must finish within a second while the flood still holds its connections.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    // The flood's output, first line and the rest together, must parse to exactly {"greeted": 2}.
    EXPECT_EQ(nlohmann::json::parse(greeted + readAll(out), nullptr, false),
              (nlohmann::json{{"greeted", 2}}));
    ::waitpid(flood, nullptr, 0);
}

TEST_F(ClientDaemonTest, ASilentConnectionIsDroppedTwoSecondsAfterTheHello) {
    int out = -1;
    const auto started = std::chrono::steady_clock::now();
    // Raw mode with an empty payload and 0 as the limit: after the hello nothing is sent, so the
    // daemon's own time-out ends the connection.
    const pid_t silent = startProbe(test::kNobody, {"0", "raw", ""}, out);
    ASSERT_GT(silent, 0);
    EXPECT_EQ(nlohmann::json::parse(readAll(out), nullptr, false)["frames"], 1);
    const auto took = std::chrono::steady_clock::now() - started;
    // The window from 1.9 to 3.5 seconds allows for start-up around the daemon's two-second
    // time-out.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::milliseconds(3500));
    ::waitpid(silent, nullptr, 0);
}

TEST_F(ClientDaemonTest, ALinkSwappedInDuringTheJobNeverLeadsOut) {
    // Root's folder that the caller tries to reach through her own cache.
    const auto vault = dir.makeFolder("vault");
    const auto prize = dir.write("vault/prize", "x");
    ::chmod(vault.c_str(), 0700);
    dir.write("home/.cache/box/prize", "mine");
    dir.symlink("home/.cache/trap", vault);
    test::giveToCaller(home);
    // She swaps her folder and the link back and forth, as fast as she can,
    // while asking the daemon for the item inside, a bounded number of times.
    const auto swapper = test::writeScript(
        dir / "tools/swap",
        "cd '" + home +
            "/.cache' || exit 1\n"
            "i=0; while [ $i -lt 3000 ]; do mv -T box held; mv -T trap box; mv -T box trap; "
            "mv -T held box; i=$((i+1)); done 2>/dev/null");
    // Each of 3000 rounds swaps box and the trap link by renames, so box is at times a link into
    // vault; setpriv runs the script as nobody.
    const pid_t racer = ::fork();
    if (racer == 0) {
        ::execl("/usr/bin/setpriv", "setpriv", "--reuid", "65534", "--regid", "65534",
                "--clear-groups", swapper.c_str(), nullptr);
        ::_exit(127);
    }
    // Fifteen calls while the racer runs; each must end ok or failed, never another kind.
    for (int i = 0; i < 15; ++i) {
        const auto answer = runProbe({"call", "trashPath", home + "/.cache/box/prize"});
        ASSERT_TRUE(answer["kind"] == "ok" || answer["kind"] == "failed") << answer.dump();
        if (answer["kind"] == "ok") {
            // After a success the prize is written again so the next call has something to move,
            // and the home is handed back to nobody.
            dir.write("home/.cache/box/prize", "mine");
            test::giveToCaller(home);
        }
    }
    ::kill(racer, SIGKILL);
    ::waitpid(racer, nullptr, 0);
    struct stat info {};
    // Whatever the race did, root's file stays in the vault, owned by root.
    ASSERT_EQ(::lstat(prize.c_str(), &info), 0) << "root's file must never move";
    EXPECT_EQ(info.st_uid, 0u);
    // When the racer won every round, nothing was trashed and there is no Trash yet.
    std::error_code noTrash;
    // The error_code keeps a missing Trash folder from throwing; each trashed file must hold the
    // caller's content, not the vault's.
    for (const auto& entry : fs::directory_iterator(home + "/.local/share/Trash/files", noTrash)) {
        EXPECT_EQ(test::readFile(entry.path()), "mine");
    }
}

// The daemon admits the call, takes the request and dies before it answers (a
// crash, the OOM killer): the job may have run, so the client reports a failure
// at once — no fallback to the administrator prompt, and no wait for the limit.
TEST(HelperClientFaults, ADaemonThatDiesMidRequestIsAFailureWithoutAHang) {
    if (!test::runningAsRoot()) GTEST_SKIP() << "the client trusts only a daemon running as root";
    TempDir dir;
    const auto path = dir / "helper.sock";
    const int bound = listenOn(path);
    ASSERT_GE(bound, 0);
    ASSERT_EQ(::listen(bound, 1), 0);
    const pid_t daemon = ::fork();
    if (daemon == 0) {
        // The forked daemon accepts one client, sends the version hello, reads the request and
        // kills itself before replying.
        const int peer = ::accept(bound, nullptr, nullptr);
        std::string request;
        const auto hello = protocol::frame(protocol::encodeHello({protocol::kVersion}));
        if (peer < 0 || !hello || !protocol::sendAll(peer, *hello)) ::_exit(1);
        protocol::readFrame(peer, std::chrono::steady_clock::now() + std::chrono::seconds(10),
                            request);
        ::raise(SIGKILL);
    }
    ::close(bound);
    // With a 30-second limit, finishing within five seconds shows the client reacts to the closed
    // socket instead of waiting out the limit.
    SocketHelperConnection client([] { return true; }, {path, 0, std::chrono::seconds(30)});
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = client.call("trashPath", {"/home/someone/.cache/x"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(outcome.kind, HelperOutcome::Kind::failed);
    EXPECT_EQ(outcome.message, kHelperNoAnswer);
    int status = 0;
    ASSERT_EQ(::waitpid(daemon, &status, 0), daemon);
    // The child must have died by its own SIGKILL, not through one of its _exit paths.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(HelperProgram, RefusesToRunWithoutASocketFromSystemd) {
    SpawnToolRunner tools;
    // With no arguments and no socket passed from systemd, the daemon program must exit with
    // status 1 instead of serving.
    const auto result = tools.runTool(QB_HELPER_DAEMON, {});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 1);
}

}  // namespace
}  // namespace qb
