// Google Benchmark of folderSize. The tree is $QB_BENCH_TREE when set (e.g. the
// one bench/compare-sizing.sh generates); otherwise a small one (20 000 files)
// is generated under the temporary folder once and removed at exit.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TreeGen.h"
#include "walk/Sizing.h"

namespace {

struct Tree {
    std::string root;
    bool owned = false;
    Tree() {
        if (const char* given = std::getenv("QB_BENCH_TREE"); given && *given) {
            root = given;
            return;
        }
        root = (std::filesystem::temp_directory_path() /
                ("quenbrix-bench-" + std::to_string(::getpid())))
                   .string();
        qb::bench::generateTree(root, {20000, 2000, 7});
        owned = true;
    }
    ~Tree() {
        std::error_code ignored;
        if (owned) std::filesystem::remove_all(root, ignored);
    }
};

const std::string& tree() {
    static Tree instance;
    return instance.root;
}

void BM_folderSize(benchmark::State& state) {
    const auto& root = tree();
    const auto width = static_cast<unsigned>(state.range(0));
    std::int64_t bytes = 0;
    for (auto _ : state) {
        bytes = qb::folderSize(root, width);
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_folderSize)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cleanup scan's pattern: folders measured one after another, each its own walk.
void BM_folderSizeOneByOne(benchmark::State& state) {
    const auto& root = tree();
    std::vector<std::string> small;
    for (const auto& entry : std::filesystem::directory_iterator(root + "/d1")) {
        if (entry.is_directory() && !entry.is_symlink()) small.push_back(entry.path().string());
    }
    for (auto _ : state) {
        for (const auto& folder : small) benchmark::DoNotOptimize(qb::folderSize(folder));
    }
    state.counters["folders"] = static_cast<double>(small.size());
}
BENCHMARK(BM_folderSizeOneByOne)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
