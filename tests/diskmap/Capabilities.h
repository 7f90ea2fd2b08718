#pragma once

// Tests run as root in the build containers, and root reads every folder. To
// see what an ordinary user sees, a test drops the two permission-override
// capabilities from the calling thread's effective set (threads it starts
// inherit that) and gets them back afterwards.

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qb::test {

class WithoutPermissionOverride {
  public:
    WithoutPermissionOverride() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~WithoutPermissionOverride() {
        if (active_) ::syscall(SYS_capset, &header_, saved_);
    }
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

    // True when an unreadable folder is now really unreadable to this thread.
    // (access() would not do: for root it checks with the full permitted set.)
    static bool effective(const char* lockedFolder) {
        const int fd = ::open(lockedFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return true;
        ::close(fd);
        return false;
    }

  private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

}  // namespace qb::test
