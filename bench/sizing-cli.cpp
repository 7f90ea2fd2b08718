// sizing-cli [--width N] [--repeat N] PATH: prints folderSize of PATH in bytes
// and the wall time of the fastest run, for scripts comparing us with du and gdu.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "walk/Sizing.h"

int main(int argc, char** argv) {
    unsigned width = 0;
    int repeat = 1;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--width") == 0 && i + 1 < argc) {
            width = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else {
            path = argv[i];
        }
    }
    if (path.empty()) {
        std::fprintf(stderr, "usage: %s [--width N] [--repeat N] PATH\n", argv[0]);
        return 2;
    }
    std::int64_t bytes = 0;
    double best = 1e100;
    for (int run = 0; run < repeat; ++run) {
        const auto start = std::chrono::steady_clock::now();
        bytes = qb::folderSize(path, width);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    std::printf("%lld\t%.6f\n", static_cast<long long>(bytes), best);
    return 0;
}
