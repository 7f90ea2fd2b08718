#pragma once

#include <atomic>

#include "QuenbrixHelper/Jobs.h"

namespace qb::helperd {

// Serves an already listening Unix stream socket: one request per connection,
// each connection on its own thread, at most config.maxConnections at once and
// config.maxConnectionsPerUser of them for any one user.
// Runs until `stop` becomes true (checked a few times a second), or for ever
// when there is none; returns once every connection it accepted has ended.
int serve(int listeningSocket, const HelperConfig& config, const std::atomic<bool>* stop = nullptr);

// The encoded reply, its message cut (ending in "…") so that the text, once
// escaped, still fits in one frame.
std::string fittedReply(protocol::Reply reply);

}  // namespace qb::helperd
