#pragma once

#include <chrono>
#include <string>

#include "QuenbrixHelper/Authority.h"

namespace qb::helperd {

// Asks polkit on the system bus (org.freedesktop.PolicyKit1.Authority,
// CheckAuthorization) about kManageSystemAction for a unix-process subject
// made of the peer's pid, start time and uid, allowing polkit to ask the user
// for a password. A fresh bus connection per question, so nothing outlives it.
class PolkitAuthority final : public Authority {
  public:
    explicit PolkitAuthority(std::chrono::milliseconds limit);
    Authorization check(const PeerProcess& peer) override;

  private:
    std::chrono::milliseconds limit_;
};

}  // namespace qb::helperd
