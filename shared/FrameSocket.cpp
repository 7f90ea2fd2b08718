/*
 * Moves length-prefixed frames over a connected stream socket. readFrame grows a local buffer and
 * asks scanFrame after each read how many bytes are still missing. It then reads no more than
 * that, so any bytes of a following frame stay in the socket for the next call. sendAll loops on
 * send until every byte has gone or the peer is gone.
 */
#include "shared/FrameSocket.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <variant>

#include "shared/QBHelperProtocol.h"

namespace qb::protocol {

FrameRead readFrame(int socket, std::chrono::steady_clock::time_point deadline, std::string& body) {
    std::string buffer;
    for (;;) {
        const auto scan = scanFrame(buffer);
        if (std::holds_alternative<FrameTooLarge>(scan)) return FrameRead::tooLarge;
        if (const auto* whole = std::get_if<FrameComplete>(&scan)) {
            body.assign(whole->body);
            return FrameRead::frame;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The remaining time is recomputed on every pass, so retries after EINTR or after short
        // reads never wait past the deadline.
        if (left.count() <= 0) return FrameRead::timedOut;
        pollfd entry{socket, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return FrameRead::closed;
        if (ready == 0) return FrameRead::timedOut;
        char chunk[4096];
        // Asking recv for at most what scanFrame still needs is what stops reading past the frame;
        // for example, with 2 header bytes buffered it asks for exactly 2 more.
        const size_t want = std::min(sizeof chunk, std::get<FrameNeedsMore>(scan).bytes);
        const ssize_t got = ::recv(socket, chunk, want, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return FrameRead::closed;
        buffer.append(chunk, static_cast<size_t>(got));
    }
}

bool sendAll(int socket, std::string_view bytes) {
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

}  // namespace qb::protocol
