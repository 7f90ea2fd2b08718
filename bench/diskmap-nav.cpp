// Time to move one level down and back up in the disk map, measured the old
// way (each level walked afresh) and from the totals kept by the first measure.
//   diskmap-nav ROOT [CHILD]   (CHILD: a folder inside ROOT; default its largest)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "diskmap/Analyze.h"

namespace {

double secondsOf(auto&& step) {
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peakKilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s ROOT [CHILD]\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    std::string child = argc > 2 ? argv[2] : "";
    if (child.empty()) {
        std::int64_t largest = -1;
        for (const auto& entry : qb::analyzeFolder(root, true, "").children) {
            if (entry.dir && entry.bytes > largest) {
                largest = entry.bytes;
                child = entry.path;
            }
        }
    }
    const double freshDown = secondsOf([&] { qb::analyzeFolder(child, true, ""); });
    const double freshUp = secondsOf([&] { qb::analyzeFolder(root, true, ""); });

    qb::FolderSnapshot snapshot;
    const double first = secondsOf([&] { qb::analyzeKeeping(root, true, "", snapshot, true); });
    const long peak = peakKilobytes();
    const double keptDown =
        secondsOf([&] { qb::analyzeKeeping(child, true, "", snapshot, false); });
    const double keptUp = secondsOf([&] { qb::analyzeKeeping(root, true, "", snapshot, false); });
    std::printf("child: %s\n", child.c_str());
    std::printf("walked afresh:   down %.3f s, up %.3f s\n", freshDown, freshUp);
    std::printf("first measure:   %.3f s, %zu folders kept, peak RSS %ld MB\n", first,
                snapshot.size(), peak / 1024);
    std::printf("from kept totals: down %.4f s, up %.4f s\n", keptDown, keptUp);
    return 0;
}
