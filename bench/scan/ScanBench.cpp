// Times a full cleanup scan over a generated home with every category populated.
//
//   scan-bench ROOT [--files N] [--runs N] [--items FILE] [--generate-only]
//
// ROOT receives "home" and the system tree "sys" beside it (generated once; an
// existing ROOT is reused, so any home placed at ROOT/home can be scanned).
// Prints one line of key=value pairs; --items writes the scan's item paths
// NUL-separated, for comparing with du; --report writes one
// "<category> <bytes> <path>" line per item (tab-separated), for comparing
// with other tools.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tidy/Scan.h"
#include "walk/Sizing.h"

namespace {

namespace fs = std::filesystem;

struct Options {
    std::string root;
    long files = 200000;
    int runs = 3;
    std::string itemsFile;
    std::string reportFile;
    bool generateOnly = false;
};

class Generator {
  public:
    Generator(std::string root, double scale) : root_(std::move(root)), scale_(scale) {}

    // `count` files of one byte (one block each), 50 to a folder, below `folder`.
    void fill(const std::string& folder, long count) {
        count = std::max(1L, std::lround(static_cast<double>(count) * scale_));
        for (long i = 0; i < count; ++i) {
            const auto sub = folder + "/d" + std::to_string(i / 50);
            if (i % 50 == 0) fs::create_directories(sub);
            const auto path = sub + "/f" + std::to_string(i);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0) {
                (void)::write(fd, "x", 1);
                ::close(fd);
            }
            ++files_;
        }
    }
    std::string at(const std::string& relative) const { return root_ + "/" + relative; }
    long files() const { return files_; }

  private:
    std::string root_;
    double scale_;
    long files_ = 0;
};

const std::vector<std::string> kLanguages{"fr", "de", "es",    "it",    "ja",    "ko",
                                          "nl", "pt", "ru",    "sv",    "da",    "fi",
                                          "pl", "tr", "zh_CN", "zh_TW", "en_GB", "pt_BR"};

// A Linux home whose ~/.cache holds most of the files, the way a desktop's
// does, plus the other categories and a system tree ("sys/var", "sys/usr").
// Sizes are chosen so every entry clears its category's threshold at scale 1.
void generate(const std::string& root, long files) {
    // The layout below holds 181400 files at scale 1.
    Generator g(root, static_cast<double>(files) / 181400.0);
    const auto home = [&](const std::string& relative) { return g.at("home/" + relative); };
    const auto sys = [&](const std::string& relative) { return g.at("sys/" + relative); };
    for (int i = 0; i < 300; ++i) g.fill(home(".cache/app" + std::to_string(i)), 300);
    for (int i = 0; i < 10; ++i) {
        const auto app = home(".config/App" + std::to_string(i));
        g.fill(app + "/Cache", 1300);
        g.fill(app + "/Partitions/main/Code Cache", 1300);
        g.fill(app + "/logs", 60);
        g.fill(app + "/Crashpad", 60);
        g.fill(app + "/settings", 20);
    }
    for (const char* dev :
         {".cache/pip", ".npm", ".cache/yarn", ".cache/go-build", ".cargo/registry/cache",
          ".gradle/caches", ".cache/ms-playwright", ".cache/huggingface/hub", ".cache/ccache"}) {
        g.fill(home(dev), 1000);
    }
    g.fill(home(".cache/Homebrew"), 5000);
    for (int i = 0; i < 10; ++i) {
        g.fill(home(".var/app/org.example.App" + std::to_string(i) + "/cache"), 300);
    }
    for (int i = 0; i < 500; ++i) {
        g.fill(home(".local/share/Trash/files/old" + std::to_string(i)), 20);
    }
    for (const auto& language : kLanguages) {
        g.fill(sys("usr/share/locale/" + language + "/LC_MESSAGES"), 300);
        g.fill(sys("usr/share/man/" + language), 100);
    }
    for (int i = 0; i < 200; ++i) g.fill(sys("var/cache/apt/archives/p" + std::to_string(i)), 5);
    for (int i = 0; i < 50; ++i) g.fill(sys("var/log/service" + std::to_string(i)), 20);
    std::printf("generated_files=%ld\n", g.files());
}

qb::TidyEnvironment environment(const std::string& root) {
    qb::TidyEnvironment env;
    env.roots.home = root + "/home";
    env.roots.xdg = qb::xdgFolders(env.roots.home, nullptr);
    env.roots.userTrash = root + "/home/.local/share/Trash";
    env.roots.system = root + "/sys";
    env.roots.deleteMe = root + "/sys" + qb::kDeleteMeFolder;
    env.processNames = [] { return std::vector<std::string>{}; };
    env.preferredLanguages = {"en"};
    env.installedLocales = [] { return std::vector<std::string>{"C.utf8"}; };
    env.folderSize = [](const std::string& path) { return qb::folderSize(path); };
    env.itemSize = [](const std::string& path) { return qb::itemSize(path); };
    env.itemSizes = [](const std::vector<std::string>& paths, unsigned width) {
        return qb::itemSizes(paths, width);
    };
    env.width = std::max(2u, std::thread::hardware_concurrency());
    return env;
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--files" && hasValue) {
            options.files = std::atol(argv[++i]);
        } else if (arg == "--runs" && hasValue) {
            options.runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--items" && hasValue) {
            options.itemsFile = argv[++i];
        } else if (arg == "--report" && hasValue) {
            options.reportFile = argv[++i];
        } else if (arg == "--generate-only") {
            options.generateOnly = true;
        } else if (options.root.empty() && !arg.starts_with("--")) {
            options.root = arg;
        } else {
            return false;
        }
    }
    return !options.root.empty() && options.files > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: scan-bench ROOT [--files N] [--runs N] [--items FILE] [--report FILE] "
                     "[--generate-only]\n");
        return 2;
    }
    if (!fs::exists(options.root + "/home")) generate(options.root, options.files);
    if (options.generateOnly) return 0;

    const auto env = environment(options.root);
    std::vector<qb::TidyGroup> groups;
    double best = 1e9;
    for (int run = 0; run < options.runs; ++run) {
        // A fresh seal cache each run, as in a new process.
        qb::SealCache seals(options.root + "/seal-cache-" + std::to_string(run) + ".json");
        const auto start = std::chrono::steady_clock::now();
        groups = qb::runScan(qb::ScanContext{env, seals}, true);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    std::int64_t total = 0;
    std::size_t items = 0;
    std::string list;
    std::string report;
    for (const auto& group : groups) {
        total += group.totalBytes();
        items += group.items.size();
        for (const auto& item : group.items) {
            list += item.path;
            list += '\0';
            report += std::string(qb::categoryName(group.id)) + "\t" + std::to_string(item.bytes) +
                      "\t" + item.path + "\n";
        }
    }
    if (!options.itemsFile.empty()) std::ofstream(options.itemsFile, std::ios::binary) << list;
    if (!options.reportFile.empty()) std::ofstream(options.reportFile, std::ios::binary) << report;
    std::printf("scan_seconds=%.4f items=%zu total_bytes=%lld\n", best, items,
                static_cast<long long>(total));
    return 0;
}
