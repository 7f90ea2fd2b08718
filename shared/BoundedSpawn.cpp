#include "shared/BoundedSpawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "shared/UniqueFd.h"

namespace qb {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// 0 when `path` is an absolute path to an executable regular file, else why not.
int whyNotExecutable(const std::string& path) {
    if (path.empty() || path.front() != '/') return EINVAL;  // never looked up in PATH
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return errno;
    if (!S_ISREG(info.st_mode)) return EACCES;
    return ::access(path.c_str(), X_OK) == 0 ? 0 : errno;
}

std::vector<char*> pointersTo(std::vector<std::string>& entries) {
    std::vector<char*> pointers;
    pointers.reserve(entries.size() + 1);
    for (auto& entry : entries) pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The child starts with every signal at its default and none blocked: what we
// ignore or block (SIGPIPE, for one) would otherwise leak into the tool.
struct SpawnAttributes {
    posix_spawnattr_t attr{};
    bool ready = false;
    SpawnAttributes() {
        if (posix_spawnattr_init(&attr) != 0) return;
        sigset_t none;
        sigset_t all;
        ready = sigemptyset(&none) == 0 && sigfillset(&all) == 0 &&
                posix_spawnattr_setsigmask(&attr, &none) == 0 &&
                posix_spawnattr_setsigdefault(&attr, &all) == 0 &&
                // Its own process group, so a time limit can end the tool and its children.
                posix_spawnattr_setpgroup(&attr, 0) == 0 &&
                posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                    POSIX_SPAWN_SETPGROUP) == 0;
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

struct FileActions {
    posix_spawn_file_actions_t actions{};
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

// Whether the tool has ended, leaving it unreaped so its process group id
// can't be handed to anyone else while we may still signal the group.
bool hasEnded(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

void awaitEnd(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
}

milliseconds until(Clock::time_point moment) {
    const auto left = std::chrono::duration_cast<milliseconds>(moment - Clock::now());
    return std::clamp(left, milliseconds(0), milliseconds(60 * 60 * 1000));
}

// The read ends of the tool's pipes and where their bytes go.
class Streams {
  public:
    Streams(UniqueFd out, UniqueFd err, std::string& outSink, std::string& errSink,
            std::size_t limit)
        : fds_{std::move(out), std::move(err)}, sinks_{&outSink, &errSink}, limit_(limit) {}

    bool open() const { return fds_[0] || fds_[1]; }

    // Reads whatever arrives within `wait`; a pipe at its end is closed.
    void readFor(milliseconds wait) {
        std::array<pollfd, 2> polled{pollfd{fds_[0].get(), POLLIN, 0},
                                     pollfd{fds_[1].get(), POLLIN, 0}};
        const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(wait.count()));
        if (ready <= 0) return;
        for (std::size_t i = 0; i < polled.size(); ++i) {
            if (polled[i].fd < 0 || polled[i].revents == 0) continue;
            const ssize_t got = ::read(polled[i].fd, buffer_.data(), buffer_.size());
            if (got > 0) {
                auto& sink = *sinks_[i];
                const std::size_t room = limit_ > sink.size() ? limit_ - sink.size() : 0;
                sink.append(buffer_.data(), std::min(room, static_cast<std::size_t>(got)));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds_[i].reset();
            }
        }
    }

    // Reads while anything is open and `moment` hasn't come.
    void readUntil(Clock::time_point moment) {
        while (open() && Clock::now() < moment) readFor(until(moment));
    }

  private:
    std::array<UniqueFd, 2> fds_;
    std::array<std::string*, 2> sinks_;
    std::size_t limit_;
    std::array<char, 65536> buffer_{};
};

// Waits `wait` for output or, with both pipes closed, just lets the time pass.
void pass(Streams& streams, milliseconds wait) {
    if (streams.open()) {
        streams.readFor(wait);
    } else {
        ::usleep(static_cast<useconds_t>(std::min(wait, milliseconds(2)).count() * 1000));
    }
}

// Ends the tool's whole group, so a shell's children can't keep the pipes open.
void endGroup(pid_t pid, Streams& streams, milliseconds termGrace) {
    if (termGrace.count() > 0) {
        ::kill(-pid, SIGTERM);
        const auto grace = Clock::now() + termGrace;
        while (Clock::now() < grace && !hasEnded(pid)) {
            pass(streams, std::min(until(grace), milliseconds(50)));
        }
    }
    ::kill(-pid, SIGKILL);
    awaitEnd(pid);
}

}  // namespace

std::optional<int> endStatus(bool waited, int status) {
    if (!waited) return std::nullopt;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return std::nullopt;
}

SpawnResult spawnBounded(const SpawnRequest& request) {
    SpawnResult result;
    if (const int error = whyNotExecutable(request.path); error != 0) {
        result.failure = SpawnFailure::notExecutable;
        result.error = error;
        return result;
    }
    result.failure = SpawnFailure::couldNotStart;
    int outEnds[2];
    if (::pipe2(outEnds, O_CLOEXEC) != 0) {
        result.error = errno;
        return result;
    }
    UniqueFd outRead(outEnds[0]), outWrite(outEnds[1]);
    UniqueFd errRead, errWrite;
    if (!request.errorsIntoOutput) {
        int errEnds[2];
        if (::pipe2(errEnds, O_CLOEXEC) != 0) {
            result.error = errno;
            return result;
        }
        errRead.reset(errEnds[0]);
        errWrite.reset(errEnds[1]);
    }

    FileActions files;
    const int errorTarget = request.errorsIntoOutput ? outWrite.get() : errWrite.get();
    bool prepared =
        posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) ==
            0 &&
        posix_spawn_file_actions_adddup2(&files.actions, outWrite.get(), STDOUT_FILENO) == 0 &&
        posix_spawn_file_actions_adddup2(&files.actions, errorTarget, STDERR_FILENO) == 0;
    if (prepared && !request.workingFolder.empty()) {
        prepared = posix_spawn_file_actions_addchdir_np(&files.actions,
                                                        request.workingFolder.c_str()) == 0;
    }
    SpawnAttributes attributes;
    std::vector<std::string> argvText{request.path};
    argvText.insert(argvText.end(), request.args.begin(), request.args.end());
    auto argv = pointersTo(argvText);
    auto environmentText = request.environment;
    auto envp = pointersTo(environmentText);
    pid_t pid = -1;
    if (!prepared || !attributes.ready) {
        result.error = EINVAL;
        return result;
    }
    // A failed chdir or exec in the child comes back here as the error.
    if (const int error = ::posix_spawn(&pid, request.path.c_str(), &files.actions,
                                        &attributes.attr, argv.data(), envp.data());
        error != 0) {
        result.error = error;
        return result;
    }
    result.failure = SpawnFailure::none;
    outWrite.reset();
    errWrite.reset();

    Streams streams(std::move(outRead), std::move(errRead), result.out, result.err,
                    request.outputLimit);
    const auto deadline = Clock::now() + request.timeLimit;
    std::optional<Clock::time_point> drainUntil;
    for (;;) {
        const bool ended = hasEnded(pid);
        if (ended && !streams.open()) break;
        if (ended && request.drainAfterExit && !drainUntil) {
            drainUntil = Clock::now() + *request.drainAfterExit;
        }
        if (drainUntil && Clock::now() >= *drainUntil) break;
        if (Clock::now() >= deadline) {
            result.timedOut = true;
            endGroup(pid, streams, request.termGrace);
            break;
        }
        auto wait = std::min(until(deadline), milliseconds(50));
        if (drainUntil) wait = std::min(wait, until(*drainUntil));
        pass(streams, wait);
    }
    // Output written before the group ended is still read; after that nothing
    // left behind may hold the answer: whatever keeps a pipe open goes too.
    if (result.timedOut) {
        streams.readUntil(Clock::now() + request.drainAfterExit.value_or(milliseconds(50)));
    }
    if (streams.open()) ::kill(-pid, SIGKILL);

    int status = 0;
    pid_t waited = -1;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    result.status = endStatus(waited == pid, status).value_or(-1);
    return result;
}

}  // namespace qb
