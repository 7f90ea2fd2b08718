#include "QuenbrixHelper/Service.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "QuenbrixHelper/PeerCheck.h"

namespace qb::helperd {
namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kMaxMessageBytes = 16 * 1024;

bool sendAll(int socket, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t wrote =
            ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        sent += static_cast<size_t>(wrote);
    }
    return true;
}

bool sendFrame(int socket, const std::string& body) {
    const auto framed = protocol::frame(body);
    return framed && sendAll(socket, *framed);
}

// One request frame, or nothing when the peer sent too much, too little in
// time, or closed.
std::optional<std::string> readRequest(int socket, std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    std::string buffer;
    for (;;) {
        const auto scan = protocol::scanFrame(buffer);
        if (std::holds_alternative<protocol::FrameTooLarge>(scan)) return std::nullopt;
        if (const auto* whole = std::get_if<protocol::FrameComplete>(&scan)) {
            return std::string(whole->body);
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd entry{socket, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char chunk[4096];
        const size_t want = std::min(sizeof chunk, std::get<protocol::FrameNeedsMore>(scan).bytes);
        const ssize_t got = ::recv(socket, chunk, want, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        buffer.append(chunk, static_cast<size_t>(got));
    }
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
