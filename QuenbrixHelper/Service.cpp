#include "QuenbrixHelper/Service.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "QuenbrixHelper/PeerCheck.h"
#include "shared/FrameSocket.h"

namespace qb::helperd {
namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kMaxMessageBytes = 16 * 1024;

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

void serveConnection(int socket, const HelperConfig& config, std::mutex& heavyJobs) {
    const auto peer = peerCredentials(socket);
    if (!peer || !runsTrustedProgram(*peer, config.trustedClient)) return;
    timeval sendLimit{10, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    if (!sendFrame(socket, protocol::encodeHello({protocol::kVersion}))) return;

    const auto body = readRequest(socket, config.requestWait);
    if (!body) return;
    const auto decoded = protocol::decodeRequest(*body);
    protocol::Reply reply{false, protocol::kNotUnderstood};
    if (const auto* request = std::get_if<protocol::Request>(&decoded)) {
        reply = performRequest(*request, peer->uid, config, heavyJobs);
    }
    reply.message = fitMessage(std::move(reply.message));
    sendFrame(socket, protocol::encodeReply(reply));
}

struct Connections {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t active = 0;
};

}  // namespace

std::string fitMessage(std::string message) {
    if (message.size() <= kMaxMessageBytes) return message;
    size_t cut = kMaxMessageBytes;
    while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
    message.resize(cut);
    return message + "…";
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
        const int socket = ::accept4(listeningSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        {
            std::lock_guard lock(connections.mutex);
            if (connections.active >= config.maxConnections) {
                ::close(socket);
                continue;
            }
            ++connections.active;
        }
        std::thread([socket, &config, &heavyJobs, &connections] {
            serveConnection(socket, config, heavyJobs);
            ::close(socket);
            std::lock_guard lock(connections.mutex);
            --connections.active;
            connections.ended.notify_all();
        }).detach();
    }
    std::unique_lock lock(connections.mutex);
    connections.ended.wait(lock, [&] { return connections.active == 0; });
    return 0;
}

}  // namespace qb::helperd
