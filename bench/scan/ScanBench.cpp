// Times a full cleanup scan over a generated home with every category populated.
//
//   scan-bench ROOT [--files N] [--runs N] [--items FILE] [--generate-only]
//
// ROOT receives "home" and the system folders beside it (generated once; an
// existing ROOT is reused). Prints one line of key=value pairs; --items writes
// the scan's item paths NUL-separated, for comparing with du.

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

#include "diskmap/Sizing.h"
#include "tidy/Scan.h"

namespace {

namespace fs = std::filesystem;

struct Options {
    std::string root;
    long files = 200000;
    int runs = 3;
    std::string itemsFile;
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

const std::vector<std::string> kLanguages{"fr", "de", "es",    "it",    "ja", "ko",
                                          "nl", "pt", "ru",    "sv",    "da", "fi",
                                          "pl", "tr", "zh_CN", "zh_TW", "en", "Base"};

// Sizes are chosen so every entry clears its category's threshold at scale 1.
void generate(const std::string& root, long files) {
    // The layout below holds 181400 files at scale 1.
    Generator g(root, static_cast<double>(files) / 181400.0);
    const auto home = [&](const std::string& relative) { return g.at("home/" + relative); };
    for (int i = 0; i < 200; ++i)
        g.fill(home("Library/Caches/com.vendor.app" + std::to_string(i)), 300);
    for (int i = 0; i < 10; ++i) {
        const auto app = home("Library/Application Support/App" + std::to_string(i));
        g.fill(app + "/Cache", 1300);
        g.fill(app + "/Partitions/main/Code Cache", 1300);
        g.fill(app + "/settings", 20);
    }
    for (const char* dev :
         {"Library/Developer/Xcode/DerivedData", "Library/Caches/pip",
          "Library/Caches/ms-playwright", "Library/Caches/electron", "Library/Caches/node-gyp",
          "Library/Caches/puccinialin", ".npm", ".cache/puppeteer", ".cache/codex-runtimes",
          ".cache/huggingface", ".cache/yarn"}) {
        g.fill(home(dev), 1000);
    }
    g.fill(home("Library/Caches/Homebrew"), 5000);
    for (int i = 0; i < 100; ++i) g.fill(home("Library/Logs/App" + std::to_string(i)), 60);
    for (int i = 0; i < 40; ++i) {
        const auto app = g.at("Applications/App" + std::to_string(i) + ".app/Contents");
        g.fill(app + "/MacOS", 5);
        for (const auto& language : kLanguages)
            g.fill(app + "/Resources/" + language + ".lproj", 15);
    }
    for (int i = 0; i < 500; ++i)
        g.fill(home(".local/share/Trash/files/old" + std::to_string(i)), 20);
    for (int i = 0; i < 20; ++i) {
        g.fill(home("Library/Developer/Xcode/iOS DeviceSupport/17." + std::to_string(i)), 500);
    }
    for (const char* junk :
         {"Library/Developer/Xcode/Archives", "Library/Developer/Xcode/Products",
          "Library/Developer/CoreSimulator/Caches", "Library/Caches/com.apple.dt.Xcode",
          "Library/Developer/CoreSimulator/Devices"}) {
        g.fill(home(junk), 2000);
    }
    g.fill(home("Library/Logs/DiagnosticReports"), 1000);
    g.fill(home("Library/Application Support/CrashReporter"), 1000);
    for (int i = 0; i < 3; ++i) {
        g.fill(home("Library/Application Support/MobileSync/Backup/device" + std::to_string(i)),
               3000);
    }
    for (int i = 0; i < 50; ++i) g.fill(g.at("Library/Caches/com.system" + std::to_string(i)), 300);
    for (int i = 0; i < 50; ++i) g.fill(g.at("Library/Logs/daemon" + std::to_string(i)), 60);
    for (int i = 0; i < 20; ++i) g.fill(g.at("private/var/log/service" + std::to_string(i)), 60);
    for (int i = 0; i < 20; ++i) {
        g.fill(g.at("Library/Application Support/Vendor" + std::to_string(i) +
                    "/Helper.app/Contents/Resources/fr.lproj"),
               100);
    }
    std::printf("generated_files=%ld\n", g.files());
}

qb::TidyEnvironment environment(const std::string& root) {
    qb::TidyEnvironment env;
    env.roots.home = root + "/home";
    env.roots.userTrash = root + "/home/.local/share/Trash";
    env.roots.applications = root + "/Applications";
    env.roots.library = root + "/Library";
    env.roots.systemLogs = root + "/private/var/log";
    env.roots.deleteMe = root + "/DeleteMe";
    env.processNames = [] { return std::vector<std::string>{}; };
    env.preferredLanguages = {"en"};
    env.folderSize = [](const std::string& path) { return qb::folderSize(path); };
    env.itemSize = [](const std::string& path) { return qb::itemSize(path); };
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
        std::fprintf(
            stderr,
            "usage: scan-bench ROOT [--files N] [--runs N] [--items FILE] [--generate-only]\n");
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
    for (const auto& group : groups) {
        total += group.totalBytes();
        items += group.items.size();
        for (const auto& item : group.items) {
            list += item.path;
            list += '\0';
        }
    }
    if (!options.itemsFile.empty()) std::ofstream(options.itemsFile, std::ios::binary) << list;
    std::printf("scan_seconds=%.4f items=%zu total_bytes=%lld\n", best, items,
                static_cast<long long>(total));
    return 0;
}
