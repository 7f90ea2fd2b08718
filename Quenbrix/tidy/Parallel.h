#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace qb {

// Runs body(0..count-1) on up to `width` threads (the caller's included).
// Each index runs exactly once; callers write into per-index slots, so the
// outcome is the same as a sequential loop.
template <typename Body>
void parallelFor(std::size_t count, unsigned width, const Body& body) {
    if (count == 0) return;
    const auto threads = std::clamp<std::size_t>(width, 1, count);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) body(i);
    };
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
}

}  // namespace qb
