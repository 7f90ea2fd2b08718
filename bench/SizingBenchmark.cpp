// Google Benchmark of folderSize. The tree is $QB_BENCH_TREE when set (e.g. the
// one bench/compare-sizing.sh generates); otherwise a small one (20 000 files)
// is generated under the temporary folder once and removed at exit.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TreeGen.h"
#include "diskmap/Analyze.h"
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
BENCHMARK(BM_folderSize)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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

// One flat folder: $QB_BENCH_FLAT when set (e.g. a million files), otherwise
// 100 000 small files generated once under the temporary folder.
struct FlatFolder {
    std::string path;
    bool owned = false;
    FlatFolder() {
        if (const char* given = std::getenv("QB_BENCH_FLAT"); given && *given) {
            path = given;
            return;
        }
        path = (std::filesystem::temp_directory_path() /
                ("quenbrix-bench-flat-" + std::to_string(::getpid())))
                   .string();
        std::filesystem::create_directories(path);
        for (int i = 0; i < 100000; ++i) {
            const auto file = path + "/f" + std::to_string(i);
            if (FILE* out = std::fopen(file.c_str(), "w")) {
                std::fputs(i % 7 == 0 ? "quenbrix" : "q", out);
                std::fclose(out);
            }
        }
        owned = true;
    }
    ~FlatFolder() {
        std::error_code ignored;
        if (owned) std::filesystem::remove_all(path, ignored);
    }
};

// The disk map's answer for a flat folder: its children listed and stat'ed by
// `width` threads (1 = on the calling thread only).
void BM_flatFolderAnswer(benchmark::State& state) {
    static FlatFolder flat;
    const auto width = static_cast<unsigned>(state.range(0));
    std::size_t sent = 0;
    for (auto _ : state) {
        qb::FolderSnapshot snapshot;
        const auto node = qb::analyzeKeeping(flat.path, true, "", snapshot, true, width);
        sent = node.children.size() + static_cast<std::size_t>(node.moreCount);
        benchmark::DoNotOptimize(node.bytes);
    }
    state.counters["children"] = static_cast<double>(sent);
}
BENCHMARK(BM_flatFolderAnswer)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
