#pragma once

// Who may run the jobs that act on the whole system. Group membership is not
// the answer: any program running as an administrator could then act as root
// without anyone being asked. polkit decides instead, per request, for the
// very process that is connected, and may ask for a password.

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace qb::helperd {

// The action declared in org.quenbrix.helper.policy.
inline constexpr const char* kManageSystemAction = "org.quenbrix.helper.manage-system";

// The connected process as polkit must see it.
struct PeerProcess {
    pid_t pid = 0;
    uid_t uid = 0;
    int pidfd = -1;  // borrowed; -1 when there is none (in-process tests)
};

// `dismissed`: the one asked closed the password prompt; nothing says she may not.
enum class Authorization { granted, denied, dismissed, unavailable };

class Authority {
  public:
    virtual ~Authority() = default;
    // May block while the user is asked for a password (bounded by the
    // implementation's own time limit).
    virtual Authorization check(const PeerProcess& peer) = 0;
};

// What a daemon without an authority answers: nobody may.
class RefusingAuthority final : public Authority {
  public:
    Authorization check(const PeerProcess&) override { return Authorization::denied; }
};

// The process's start time in clock ticks since boot (field 22 of
// /proc/<pid>/stat), which together with the pid names one process for polkit.
std::optional<std::uint64_t> processStartTime(pid_t pid);

// Whether `pidfd` still stands for `pid`, i.e. the pid was not reused.
bool pidfdNames(int pidfd, pid_t pid);

}  // namespace qb::helperd
