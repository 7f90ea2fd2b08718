// bench-gen-tree ROOT [--files N] [--folders N] [--seed N]: writes the benchmark tree.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "TreeGen.h"

// ROOT is argv[1]; everything after it is read as options.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s ROOT [--files N] [--folders N] [--seed N]\n", argv[0]);
        return 2;
    }
    qb::bench::TreeShape shape;
    // Options come as flag and value pairs; an unknown flag skips its value, and a final flag with
    // no value is ignored. Values go through strtoll, so text that is not a number becomes 0, and
    // "--seed -1" becomes the largest uint64.
    for (int i = 2; i + 1 < argc; i += 2) {
        const auto value = std::strtoll(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--files") == 0)
            shape.files = value;
        else if (std::strcmp(argv[i], "--folders") == 0)
            shape.folders = value;
        else if (std::strcmp(argv[i], "--seed") == 0)
            shape.seed = static_cast<std::uint64_t>(value);
    }
    // Generation errors arrive as exceptions and exit with 1, which keeps them apart from the
    // usage exit of 2.
    try {
        const auto counts = qb::bench::generateTree(argv[1], shape);
        std::printf("files %lld folders %lld symlinks %lld hardlinks %lld written %lld\n",
                    static_cast<long long>(counts.files), static_cast<long long>(counts.folders),
                    static_cast<long long>(counts.symlinks),
                    static_cast<long long>(counts.hardLinks),
                    static_cast<long long>(counts.bytesWritten));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
