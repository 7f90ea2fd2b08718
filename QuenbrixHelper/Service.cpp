#include "QuenbrixHelper/Service.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <system_error>
#include <thread>

#include "QuenbrixHelper/PeerCheck.h"
#include "shared/FrameSocket.h"

namespace qb::helperd {
namespace {

using Clock = std::chrono::steady_clock;

bool sendFrame(int socket, const std::string& body) {
    const auto framed = protocol::frame(body);
    return framed && protocol::sendAll(socket, *framed);
}

// One request frame, or nothing when the peer sent too much, too little in
// time, or closed.
std::optional<std::string> readRequest(int socket, std::chrono::milliseconds wait) {
    std::string body;
    if (protocol::readFrame(socket, Clock::now() + wait, body) != protocol::FrameRead::frame) {
        return std::nullopt;
    }
    return body;
}

void serveConnection(int socket, PeerCredentials peer, const HelperConfig& config,
                     std::mutex& heavyJobs) {
    if (!runsTrustedProgram(peer, config.trustedClient)) return;
    const timeval sendLimit{10, 0};
    if (::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit) != 0) return;
    if (!sendFrame(socket, protocol::encodeHello({protocol::kVersion}))) return;

    const auto body = readRequest(socket, config.requestWait);
    if (!body) return;
    const auto decoded = protocol::decodeRequest(*body);
    protocol::Reply reply{false, protocol::kNotUnderstood};
    if (const auto* request = std::get_if<protocol::Request>(&decoded)) {
        reply = performRequest(*request, PeerProcess{peer.pid, peer.uid, peer.pidfd.get()}, config,
                               heavyJobs);
    }
    sendFrame(socket, fittedReply(reply));
}

// The connections being served, in all and per user.
struct Connections {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t active = 0;
    std::map<uid_t, std::size_t> perUser;

    bool admit(uid_t uid, const HelperConfig& config) {
        std::lock_guard lock(mutex);
        auto& mine = perUser[uid];
        if (active >= config.maxConnections || mine >= config.maxConnectionsPerUser) {
            if (mine == 0) perUser.erase(uid);
            return false;
        }
        ++mine;
        ++active;
        return true;
    }
    void release(uid_t uid) {
        std::lock_guard lock(mutex);
        if (--perUser[uid] == 0) perUser.erase(uid);
        --active;
        ended.notify_all();
    }
};

}  // namespace

std::string fittedReply(protocol::Reply reply) {
    auto body = protocol::encodeReply(reply);
    if (body.size() <= protocol::kMaxFrameBytes) return body;
    // Escaping can make a message several times longer than its bytes (a
    // control character becomes six), so the cut is measured on the encoded
    // text: halve the message until it fits, then grow it back as far as it goes.
    const std::string whole = std::move(reply.message);
    const auto encodedWith = [&](size_t keep) {
        while (keep > 0 && (static_cast<unsigned char>(whole[keep]) & 0xC0) == 0x80) --keep;
        reply.message = whole.substr(0, keep) + "…";
        return protocol::encodeReply(reply);
    };
    size_t fits = 0;
    size_t tooLong = whole.size();
    while (tooLong - fits > 1) {
        const size_t middle = fits + (tooLong - fits) / 2;
        if (encodedWith(middle).size() <= protocol::kMaxFrameBytes) {
            fits = middle;
        } else {
            tooLong = middle;
        }
    }
    return encodedWith(fits);
}

int serve(int listeningSocket, const HelperConfig& config, const std::atomic<bool>* stop) {
    Connections connections;
    std::mutex heavyJobs;
    const int wait = stop ? 200 : -1;
    while (!stop || !stop->load()) {
        pollfd entry{listeningSocket, POLLIN, 0};
        const int ready = ::poll(&entry, 1, wait);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        UniqueFd socket(::accept4(listeningSocket, nullptr, nullptr, SOCK_CLOEXEC));
        if (!socket) continue;
        // Who is calling is known at once from the kernel; a user who already
        // holds her share of connections is turned away before any slot is
        // held, so her silence can never keep anyone else out.
        auto peer = peerCredentials(socket.get());
        if (!peer || !connections.admit(peer->uid, config)) continue;
        const uid_t uid = peer->uid;
        try {
            std::thread([socket = std::move(socket), peer = std::move(*peer), uid, &config,
                         &heavyJobs, &connections]() mutable {
                serveConnection(socket.get(), std::move(peer), config, heavyJobs);
                socket.reset();
                connections.release(uid);
            }).detach();
        } catch (const std::system_error&) {
            connections.release(uid);  // no thread to serve it: the connection just closes
        }
    }
    std::unique_lock lock(connections.mutex);
    connections.ended.wait(lock, [&] { return connections.active == 0; });
    return 0;
}

}  // namespace qb::helperd
