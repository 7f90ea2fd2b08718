#include "privileged/CommandRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <utility>

#include "platform/UniqueFd.h"

extern char** environ;

namespace qb {
namespace {

// 0 when `path` is an absolute path to an executable regular file, else why not.
int whyNotExecutable(const std::string& path) {
    if (path.empty() || path.front() != '/') return EINVAL;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return errno;
    if (!S_ISREG(info.st_mode)) return EACCES;
    return ::access(path.c_str(), X_OK) == 0 ? 0 : errno;
}

std::vector<char*> makeArgv(const std::string& path, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// The child starts with a clean signal state: our blocked signals and an
// ignored SIGPIPE would otherwise leak into tools that rely on the defaults.
struct SpawnAttributes {
    posix_spawnattr_t attr{};
    SpawnAttributes() {
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        // Its own process group, so a time limit can end the tool and its children.
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                            POSIX_SPAWN_SETPGROUP);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

struct FileActions {
    posix_spawn_file_actions_t actions{};
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

int exitStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int waitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return exitStatus(status);
}

// A tool may close its pipes and linger; the deadline holds for its exit too.
// Nothing when it was still running at the deadline.
std::optional<int> waitForExitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return exitStatus(status);
        if (done < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        ::usleep(2000);
    }
}

bool isLocaleVariable(std::string_view entry) {
    return entry.starts_with("LC_") || entry.starts_with("LANG=") ||
           entry.starts_with("LANGUAGE=");
}

// Our environment with the locale pinned: tools' words, numbers and dates
// then read the same on every machine, whatever language the desktop speaks.
std::vector<std::string> toolEnvironment(bool cLocale, const std::vector<std::string>& extra) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (cLocale && isLocaleVariable(*entry)) continue;
        entries.emplace_back(*entry);
    }
    if (cLocale) entries.emplace_back("LC_ALL=C.UTF-8");
    for (const auto& entry : extra) {
        const auto name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(entries, [&](const std::string& e) { return e.starts_with(name); });
        entries.push_back(entry);
    }
    return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& entries) {
    std::vector<char*> pointers;
    pointers.reserve(entries.size() + 1);
    for (auto& entry : entries) pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    return pointers;
}

int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 60 * 60 * 1000));
}

// Reads both pipes to end of file at once, so a tool that fills one of them
// while we would be blocked on the other can never stall. False when the
// deadline passed first.
bool drain(UniqueFd& outPipe, UniqueFd& errPipe, std::string& out, std::string& err,
           std::size_t limit, std::chrono::steady_clock::time_point deadline) {
    std::array<char, 65536> buffer{};
    std::array<pollfd, 2> fds{pollfd{outPipe.get(), POLLIN, 0}, pollfd{errPipe.get(), POLLIN, 0}};
    std::array<std::string*, 2> sinks{&out, &err};
    int open = 2;
    while (open > 0) {
        const int wait = millisecondsUntil(deadline);
        if (wait == 0) return false;
        const int ready = ::poll(fds.data(), fds.size(), wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (got > 0) {
                auto& sink = *sinks[i];
                const auto room = limit > sink.size() ? limit - sink.size() : 0;
                sink.append(buffer.data(), std::min(room, static_cast<size_t>(got)));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    return true;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > bytes.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        const bool overlong = (length == 2 && code < 0x80) || (length == 3 && code < 0x800) ||
                              (length == 4 && code < 0x10000);
        if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

ToolOutcome SpawnToolRunner::run(const std::string& path, const std::vector<std::string>& args,
                                 const ToolOptions& options) {
    if (const int error = whyNotExecutable(path); error != 0) {
        return errnoError(error, "couldn't run " + path);
    }
    const auto deadline = std::chrono::steady_clock::now() + options.timeLimit;
    int outFds[2];
    int errFds[2];
    if (::pipe2(outFds, O_CLOEXEC) != 0) return errnoError(errno, "couldn't run " + path);
    UniqueFd outRead(outFds[0]), outWrite(outFds[1]);
    if (::pipe2(errFds, O_CLOEXEC) != 0) return errnoError(errno, "couldn't run " + path);
    UniqueFd errRead(errFds[0]), errWrite(errFds[1]);

    FileActions files;
    posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files.actions, outWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&files.actions, errWrite.get(), STDERR_FILENO);
    if (!options.workingFolder.empty()) {
        posix_spawn_file_actions_addchdir_np(&files.actions, options.workingFolder.c_str());
    }
    SpawnAttributes attributes;
    auto argv = makeArgv(path, args);
    auto environment = toolEnvironment(options.cLocale, options.environment);
    auto envp = pointersTo(environment);
    pid_t pid = 0;
    if (const int error = ::posix_spawn(&pid, path.c_str(), &files.actions, &attributes.attr,
                                        argv.data(), envp.data());
        error != 0) {
        return errnoError(error, "couldn't run " + path);
    }
    outWrite.reset();
    errWrite.reset();

    ToolResult result;
    std::optional<int> status;
    if (drain(outRead, errRead, result.out, result.err, options.outputLimit, deadline)) {
        status = waitForExitUntil(pid, deadline);
    }
    if (!status) {
        // The whole group goes, so a shell's children can't keep the pipes open.
        ::kill(-pid, SIGKILL);
        result.timedOut = true;
        status = waitForExit(pid);
    }
    result.status = *status;
    if (!isValidUtf8(result.out)) result.out.clear();
    if (!isValidUtf8(result.err)) result.err.clear();
    return result;
}

}  // namespace qb
