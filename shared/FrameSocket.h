#pragma once

// Moving protocol frames over a connected stream socket, the same way on both ends.

#include <chrono>
#include <string>
#include <string_view>

namespace qb::protocol {

enum class FrameRead { frame, closed, timedOut, tooLarge };

// Reads one whole frame into `body`, waiting at most until `deadline`; never
// reads past the frame, and gives up on a frame over the size limit.
FrameRead readFrame(int socket, std::chrono::steady_clock::time_point deadline, std::string& body);

// Sends every byte (without raising SIGPIPE); false when the peer went away.
bool sendAll(int socket, std::string_view bytes);

}  // namespace qb::protocol
