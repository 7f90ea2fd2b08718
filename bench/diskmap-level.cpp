// One disk-map answer for a folder, as the window would get it: wall time,
// peak memory, the size of the message sent to the page and the time taken to
// encode it (the part that used to run on the main thread).
//   diskmap-level PATH [LIMIT]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "diskmap/Analyze.h"
#include "diskmap/DiskmapAnswers.h"
#include "shell/PageBridge.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s PATH [LIMIT]\n", argv[0]);
        return 2;
    }
    const std::size_t limit = argc == 3 ? std::strtoul(argv[2], nullptr, 10) : qb::kChildLimit;
    using Clock = std::chrono::steady_clock;
    qb::FolderSnapshot snapshot;
    const auto start = Clock::now();
    const auto node = qb::analyzeKeeping(argv[1], true, "", snapshot, true, 0, nullptr, limit);
    const auto answer = qb::toJson(node);
    const auto measured = Clock::now();
    const auto script = qb::answerScript("analyzeResult", answer);
    const auto encoded = Clock::now();
    const double seconds = std::chrono::duration<double>(measured - start).count();
    const double encoding = std::chrono::duration<double, std::milli>(encoded - measured).count();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "%.3f s, peak RSS %ld MB, message %zu bytes (encoded in %.1f ms), %zu children "
        "sent, %lld more\n",
        seconds, usage.ru_maxrss / 1024, script ? script->size() : 0, encoding,
        node.children.size(), static_cast<long long>(node.moreCount));
    return 0;
}
