// One disk-map answer for a folder, as the window would get it: wall time,
// peak memory and the size of the message sent to the page.
//   diskmap-level PATH
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "diskmap/Analyze.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATH\n", argv[0]);
        return 2;
    }
    qb::FolderSnapshot snapshot;
    const auto start = std::chrono::steady_clock::now();
    const auto node = qb::analyzeKeeping(argv[1], true, "", snapshot, true);
    const auto text = qb::toJson(node).dump();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // The page gets the JSON text in Base64: four bytes for every three.
    std::printf("%.3f s, peak RSS %ld MB, message %zu bytes, %zu children sent, %lld more\n",
                seconds, usage.ru_maxrss / 1024, (text.size() + 2) / 3 * 4, node.children.size(),
                static_cast<long long>(node.moreCount));
    return 0;
}
