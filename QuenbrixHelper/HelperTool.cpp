#include "QuenbrixHelper/HelperTool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "QuenbrixHelper/Fd.h"

namespace qb::helperd {
namespace {

using Clock = std::chrono::steady_clock;

bool validUtf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        size_t length = 0;
        char32_t minimum = 0;
        char32_t value = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, minimum = 0x80, value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, minimum = 0x800, value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, minimum = 0x10000, value = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > bytes.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            value = (value << 6) | (next & 0x3F);
        }
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string trimmed(const std::string& text) {
    const char* space = " \t\n\r\f\v";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Reads what is there (waiting at most `wait`); false once the pipe is at its end.
bool readSome(int fd, std::string& output, size_t cap, std::chrono::milliseconds wait) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(wait.count()));
    if (ready <= 0) return true;
    char chunk[16384];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got == 0) return false;
    if (got < 0) return errno == EINTR || errno == EAGAIN;
    const size_t room = output.size() < cap ? cap - output.size() : 0;
    output.append(chunk, std::min(room, static_cast<size_t>(got)));
    return true;
}

// Whether the tool has ended, leaving it unreaped so its process group id
// cannot be handed to anyone else while we may still signal the group.
bool hasEnded(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

std::chrono::milliseconds remaining(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

}  // namespace

std::optional<int> endStatus(bool waited, int status) {
    if (!waited) return std::nullopt;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return std::nullopt;
}

HelperToolResult runHelperTool(const std::string& path, const std::vector<std::string>& args,
                               const ToolLimits& limits) {
    struct stat info {};
    if (path.empty() || path.front() != '/' || ::stat(path.c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode) || ::access(path.c_str(), X_OK) != 0) {
        return {-1, path + " is missing", false};
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return {-1, "couldn't run " + path, false};
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return {-1, "couldn't run " + path, false};
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return {-1, "couldn't run " + path, false};
    }
    sigset_t none;
    sigset_t all;
    const bool prepared =
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
        posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1) == 0 &&
        posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 2) == 0 &&
        sigemptyset(&none) == 0 && sigfillset(&all) == 0 &&
        posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
        posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
        posix_spawnattr_setpgroup(&attributes, 0) == 0 &&
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                  POSIX_SPAWN_SETSIGDEF) == 0;

    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The daemon's own environment is never passed on.
    char pathVariable[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char language[] = "LANG=C.UTF-8";
    char* environment[] = {pathVariable, language, nullptr};

    pid_t pid = -1;
    const int spawned = prepared ? ::posix_spawn(&pid, path.c_str(), &actions, &attributes,
                                                 argv.data(), environment)
                                 : -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    writeEnd.reset();
    if (spawned != 0) return {-1, "couldn't run " + path, false};

    HelperToolResult result;
    std::string output;
    bool open = true;
    const auto deadline = Clock::now() + limits.time;
    const auto tick = std::chrono::milliseconds(50);
    while (!hasEnded(pid)) {
        if (Clock::now() >= deadline) {
            result.timedOut = true;
            ::kill(-pid, SIGTERM);
            const auto grace = Clock::now() + std::chrono::milliseconds(200);
            while (Clock::now() < grace && !hasEnded(pid)) {
                if (open) {
                    open = readSome(readEnd.get(), output, limits.outputBytes, remaining(grace));
                } else {
                    ::usleep(10000);
                }
            }
            ::kill(-pid, SIGKILL);
            siginfo_t ignored{};
            while (::waitid(P_PID, static_cast<id_t>(pid), &ignored, WEXITED | WNOWAIT) != 0 &&
                   errno == EINTR) {
            }
            break;
        }
        const auto wait = std::min(tick, remaining(deadline));
        if (open) {
            open = readSome(readEnd.get(), output, limits.outputBytes, wait);
        } else {
            ::usleep(static_cast<useconds_t>(wait.count() * 1000));
        }
    }
    // Read to the end, but not for ever: something the tool left running may
    // still hold the pipe. Whatever is left of its group then goes too.
    const auto drainUntil = Clock::now() + limits.drain;
    while (open && Clock::now() < drainUntil) {
        open = readSome(readEnd.get(), output, limits.outputBytes, remaining(drainUntil));
    }
    if (open) ::kill(-pid, SIGKILL);

    int status = 0;
    pid_t waited = -1;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    const auto ended = endStatus(waited == pid, status);
    if (!ended) return {-1, "couldn't tell how " + path + " ended", result.timedOut};
    result.status = *ended;
    result.output = validUtf8(output) ? trimmed(output) : std::string();
    return result;
}

}  // namespace qb::helperd
