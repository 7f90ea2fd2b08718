#pragma once

// Shared by the search and duplicate-finder tests.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

#include "platform/Clock.h"

namespace qb::test {

// A clock that moves on by `step` every time it is read, so a test decides
// after how many readings a budget is spent. Safe to read from several threads.
class TickingClock final : public Clock {
  public:
    explicit TickingClock(std::chrono::seconds step) : step_(step) {}
    std::chrono::system_clock::time_point now() const override {
        return start_ + step_ * readings_.fetch_add(1);
    }

  private:
    std::chrono::system_clock::time_point start_ =
        std::chrono::system_clock::from_time_t(1769903999);
    std::chrono::seconds step_;
    mutable std::atomic<int> readings_{0};
};

// `size` bytes that differ from those of another seed from the first byte on.
inline std::string content(std::size_t size, char seed) {
    std::string text(size, seed);
    for (std::size_t i = 0; i < size; i += 997) {
        const auto step = static_cast<unsigned char>(i / 997);  // wraps like the char it lands in
        text[i] = static_cast<char>(seed + step);
    }
    return text;
}

inline void setMtime(const std::string& path, std::time_t seconds) {
    const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace qb::test
