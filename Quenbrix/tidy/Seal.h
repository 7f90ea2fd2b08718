#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace qb {

// What an application bundle's code signature says about its localizations.
struct SealInfo {
    std::set<std::string> sealed;  // standardized paths of .lproj folders the signature covers
    bool readable = false;  // the seal was read, or the bundle exists without a top-level seal
};

// When a bundle's top-level seal file last changed, and its size.
struct SealStamp {
    double mtime = 0;
    long long size = 0;
    bool operator==(const SealStamp&) const = default;
};

// Reads one CodeResources property list and adds every .lproj folder that one
// of its non-optional "files2" entries lies in. False when the file is not a
// property list dictionary with a "files2" dictionary.
bool parseSeal(const std::string& sealFile, std::set<std::string>& sealed);

// The seal answers of this process, backed by a file; both are keyed by the
// seal file's stamp, so an unchanged bundle costs one attribute read. Thread-safe.
class SealCache {
  public:
    explicit SealCache(std::string cacheFile) : cacheFile_(std::move(cacheFile)) {}

    SealInfo sealInfo(const std::string& bundle);
    // Reads the cache file once per process; a missing or corrupt file counts as empty.
    void load();
    // Writes the cache file (temporary file, then rename) when something changed.
    void save();

  private:
    struct Entry {
        double mtime = 0;
        long long size = 0;
        std::set<std::string> sealed;
        bool readable = false;
    };
    struct Memo {
        std::optional<SealStamp> stamp;
        SealInfo info;
    };
    static SealInfo compute(const std::string& bundle);

    const std::string cacheFile_;
    std::mutex mutex_;
    std::map<std::string, Memo> memo_;
    std::map<std::string, Entry> persistent_;
    bool loaded_ = false;
    bool dirty_ = false;
};

}  // namespace qb
