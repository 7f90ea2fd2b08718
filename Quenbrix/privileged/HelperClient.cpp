/*
 * Runs one root job through the helper daemon over a Unix socket, and chooses between that daemon
 * and the administrator script. exchange does the whole round trip on a fresh socket: the approval
 * check, an ownership check of the socket and its folder, connect, a peer uid check, a hello frame
 * whose version must match, one framed request and one framed reply. Anything that goes wrong
 * before the request is sent comes back unavailable, and anything after it comes back failed.
 * runPrivileged relies on that split and falls back to the script only on unavailable.
 */
#include "privileged/HelperClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shared/FrameSocket.h"
#include "shared/UniqueFd.h"

namespace qb {
namespace {

using Clock = std::chrono::steady_clock;
// The hello wait is the smaller of this and the job's own limit. A 2 s limit waits 2 s for the
// hello; a 60 s limit waits only 10 s.
constexpr auto kHelloWait = std::chrono::milliseconds(10000);

// The socket and its folder must be the daemon's own: a look-alike socket
// planted by another user in a folder it can write would otherwise be trusted.
// Nothing when they are; otherwise why not.
std::optional<std::string> socketDoubt(const std::string& path, uid_t owner) {
    // A path with no slash, or whose only slash is the first character, is refused, so the folder
    // checked below is never an empty string.
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return "its socket path isn't absolute";
    struct stat folder {};
    // lstat rather than stat, so a folder that is a symlink shows as a link and fails the S_ISDIR
    // test below.
    if (::lstat(path.substr(0, slash).c_str(), &folder) != 0) return std::strerror(errno);
    struct stat socketInfo {};
    const bool present = ::lstat(path.c_str(), &socketInfo) == 0;
    // A missing socket gets the plain ENOENT text; any other lstat failure leaves present false
    // and ends in the general refusal.
    if (!present && errno == ENOENT) return std::strerror(ENOENT);
    // Every part must hold: a real directory owned by the daemon's uid and not writable by group
    // or others, holding a socket file owned by that same uid.
    if (!S_ISDIR(folder.st_mode) || folder.st_uid != owner ||
        (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 || !present || !S_ISSOCK(socketInfo.st_mode) ||
        socketInfo.st_uid != owner) {
        return "its socket isn't one only the system controls";
    }
    return std::nullopt;
}

}  // namespace

SocketHelperConnection::SocketHelperConnection(std::function<bool()> isApproved,
                                               HelperEndpoint endpoint)
    : isApproved_(std::move(isApproved)), endpoint_(std::move(endpoint)) {}

bool SocketHelperConnection::approved() {
    return isApproved_ && isApproved_();
}

// Any outcome but ok, whether unavailable or failed, reads as no answer.
std::optional<std::string> SocketHelperConnection::ping() {
    const auto outcome = exchange(protocol::Operation::ping, {});
    if (outcome.kind != HelperOutcome::Kind::ok) return std::nullopt;
    return outcome.message;
}

HelperOutcome SocketHelperConnection::call(const std::string& operation,
                                           const std::vector<std::string>& args) {
    const auto known = protocol::operationNamed(operation);
    // Unknown names, ping and a wrong argument count are failed rather than unavailable, so
    // runPrivileged does not fall back to the script for them.
    if (!known || *known == protocol::Operation::ping ||
        protocol::info(*known).argumentCount != args.size()) {
        return HelperOutcome::failed("the helper has no such job");
    }
    return exchange(*known, args);
}

HelperOutcome SocketHelperConnection::exchange(protocol::Operation operation,
                                               const std::vector<std::string>& args) {
    // Unavailable, so runPrivileged goes on to the administrator script.
    if (!approved()) return HelperOutcome::unavailable(kHelperNotInstalled);
    const auto unreachable = [](const std::string& why) {
        return HelperOutcome::unavailable(kHelperUnreachable + why);
    };
    if (const auto doubt = socketDoubt(endpoint_.socketPath, endpoint_.daemonUid)) {
        return unreachable(*doubt);
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path plus its terminating NUL, hence >= rather than >.
    if (endpoint_.socketPath.size() >= sizeof address.sun_path) {
        return unreachable("its socket path is too long");
    }
    std::memcpy(address.sun_path, endpoint_.socketPath.c_str(), endpoint_.socketPath.size() + 1);
    // SOCK_CLOEXEC keeps the descriptor out of any program this process executes later.
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return unreachable(std::strerror(errno));
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return unreachable(std::strerror(errno));
    }
    ucred daemon{};
    socklen_t length = sizeof daemon;
    // SO_PEERCRED reports the uid of the process at the other end; it must equal daemonUid, which
    // is 0 unless the endpoint says otherwise.
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &daemon, &length) != 0 ||
        daemon.uid != endpoint_.daemonUid) {
        return unreachable("it isn't running as root");
    }

    // A set override replaces every operation's limit; otherwise the operation's clientLimit is
    // converted to milliseconds.
    const auto limit =
        endpoint_.limitOverride.value_or(std::chrono::duration_cast<std::chrono::milliseconds>(
            protocol::info(operation).clientLimit));
    std::string body;
    switch (protocol::readFrame(socket.get(), Clock::now() + std::min(limit, kHelloWait), body)) {
        case protocol::FrameRead::frame:
            break;
        case protocol::FrameRead::timedOut:
            return unreachable("it didn't admit the connection in time");
        default:
            return unreachable("it refused the connection");
    }
    // A hello that does not decode, or that carries another version, is unavailable too, because
    // no request has gone out yet.
    const auto hello = protocol::decodeHello(body);
    if (!std::holds_alternative<protocol::Hello>(hello) ||
        std::get<protocol::Hello>(hello).version != protocol::kVersion) {
        return HelperOutcome::unavailable(kHelperMismatch);
    }
    const auto request = protocol::frame(protocol::encodeRequest({operation, args}));
    // Nothing has been sent, yet this is failed, so an oversized request is not retried through
    // the script.
    if (!request) return HelperOutcome::failed("that request is too large for the helper");
    if (!protocol::sendAll(socket.get(), *request)) return unreachable(std::strerror(errno));

    // From here on the daemon may be doing the job.
    switch (protocol::readFrame(socket.get(), Clock::now() + limit, body)) {
        case protocol::FrameRead::frame:
            break;
        case protocol::FrameRead::timedOut:
            return HelperOutcome::failed(kHelperNoAnswerInTime);
        default:
            return HelperOutcome::failed(kHelperNoAnswer);
    }
    // An undecodable reply counts the same as no reply: failed.
    const auto reply = protocol::decodeReply(body);
    if (!std::holds_alternative<protocol::Reply>(reply))
        return HelperOutcome::failed(kHelperNoAnswer);
    const auto& answer = std::get<protocol::Reply>(reply);
    return answer.ok ? HelperOutcome::ok(answer.message) : HelperOutcome::failed(answer.message);
}

bool helperApproved(HelperConnection& helper) {
    return helper.approved();
}

std::string passwordNote(HelperConnection& helper) {
    return helperApproved(helper)
               ? "\n\nThe approved Quenbrix helper does this — no password needed."
               : "\n\nYour system will ask for your admin password.";
}

// Suppose the helper is approved but its socket is missing: that gives unavailable, so the script
// runs and the route is admin. A job the daemon answered with an error stays Route::helper with ok
// false.
PrivilegedOutcome runPrivileged(HelperConnection& helper, AdminShell& admin,
                                const std::string& operation, const std::vector<std::string>& args,
                                const std::string& adminCommand) {
    if (helperApproved(helper)) {
        const auto outcome = helper.call(operation, args);
        if (outcome.kind != HelperOutcome::Kind::unavailable) {
            return {PrivilegedOutcome::Route::helper, outcome.kind == HelperOutcome::Kind::ok,
                    false, outcome.message};
        }
    }
    const auto script = admin.runAdminScript(adminCommand);
    return {PrivilegedOutcome::Route::admin, script.ok, script.cancelled, script.message};
}

}  // namespace qb
