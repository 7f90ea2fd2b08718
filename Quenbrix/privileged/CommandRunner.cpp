#include "privileged/CommandRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <utility>

#include "platform/UniqueFd.h"

extern char** environ;

namespace qb {
namespace {

bool isExecutableFile(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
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
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

struct FileActions {
    posix_spawn_file_actions_t actions{};
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

int waitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Reads both pipes to end of file at once, so a tool that fills one of them
// while we would be blocked on the other can never stall.
void drain(UniqueFd& outPipe, UniqueFd& errPipe, std::string& out, std::string& err) {
    std::array<char, 65536> buffer{};
    std::array<pollfd, 2> fds{pollfd{outPipe.get(), POLLIN, 0}, pollfd{errPipe.get(), POLLIN, 0}};
    std::array<std::string*, 2> sinks{&out, &err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (got > 0) {
                sinks[i]->append(buffer.data(), static_cast<size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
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

std::optional<ToolResult> SpawnToolRunner::runTool(const std::string& path,
                                                   const std::vector<std::string>& args) {
    if (!isExecutableFile(path)) return std::nullopt;
    int outFds[2];
    int errFds[2];
    if (::pipe2(outFds, O_CLOEXEC) != 0) return std::nullopt;
    UniqueFd outRead(outFds[0]), outWrite(outFds[1]);
    if (::pipe2(errFds, O_CLOEXEC) != 0) return std::nullopt;
    UniqueFd errRead(errFds[0]), errWrite(errFds[1]);

    FileActions files;
    posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files.actions, outWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&files.actions, errWrite.get(), STDERR_FILENO);
    SpawnAttributes attributes;
    auto argv = makeArgv(path, args);
    pid_t pid = 0;
    if (::posix_spawn(&pid, path.c_str(), &files.actions, &attributes.attr, argv.data(),
                      environ) != 0) {
        return std::nullopt;
    }
    outWrite.reset();
    errWrite.reset();

    ToolResult result;
    drain(outRead, errRead, result.out, result.err);
    result.status = waitForExit(pid);
    if (!isValidUtf8(result.out)) result.out.clear();
    if (!isValidUtf8(result.err)) result.err.clear();
    return result;
}

bool SpawnToolRunner::runToolQuiet(const std::string& path, const std::vector<std::string>& args) {
    if (!isExecutableFile(path)) return false;
    FileActions files;
    posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    SpawnAttributes attributes;
    auto argv = makeArgv(path, args);
    pid_t pid = 0;
    if (::posix_spawn(&pid, path.c_str(), &files.actions, &attributes.attr, argv.data(),
                      environ) != 0) {
        return false;
    }
    return waitForExit(pid) == 0;
}

}  // namespace qb
