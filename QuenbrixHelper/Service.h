#pragma once

#include <atomic>

#include "QuenbrixHelper/Jobs.h"

namespace qb::helperd {

// Serves an already listening Unix stream socket: one request per connection,
// each connection on its own thread, at most config.maxConnections at once.
// Runs until `stop` becomes true (checked a few times a second), or for ever
// when there is none; returns once every connection it accepted has ended.
int serve(int listeningSocket, const HelperConfig& config, const std::atomic<bool>* stop = nullptr);

// The reply text as it fits in one frame: long tool output is cut.
std::string fitMessage(std::string message);

}  // namespace qb::helperd
