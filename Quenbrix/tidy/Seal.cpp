/*
 * Finds which localization folders inside an application bundle its code signature covers, and
 * caches the answer. parseSeal reads a CodeResources property list and records every ".lproj"
 * folder named by a non-optional "files2" key. compute uses the top-level seal when there is one,
 * otherwise every nested seal found by walking the bundle. SealCache keeps an in-memory memo and a
 * persistent map, both keyed by bundle path and checked against the top-level seal's modification
 * time and size. load fills the persistent map once from a JSON file, and save writes it back
 * atomically only after a change.
 */
#include "tidy/Seal.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/Files.h"
#include "tidy/Files.h"

namespace qb {
namespace {

constexpr const char* kTopLevelSeal = "/Contents/_CodeSignature/CodeResources";

// nullopt means no top-level seal file. Such bundles are memoized but never persisted.
std::optional<SealStamp> sealStamp(const std::string& bundle) {
    struct stat info {};
    if (::stat((bundle + kTopLevelSeal).c_str(), &info) != 0) return std::nullopt;
    return SealStamp{
        static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9,
        static_cast<long long>(info.st_size)};
}

std::optional<std::string> readWhole(const std::string& path) {
    return readWholeFile(path);
}

// A rule counts as optional only when it is a dictionary whose "optional" is a true boolean; any
// other shape counts as required.
bool isOptional(plist_t rule) {
    if (plist_get_node_type(rule) != PLIST_DICT) return false;
    const plist_t optional = plist_dict_get_item(rule, "optional");
    if (!optional || plist_get_node_type(optional) != PLIST_BOOLEAN) return false;
    uint8_t on = 0;
    plist_get_bool_val(optional, &on);
    return on != 0;
}

void addSealedFolders(plist_t files, const std::string& base, std::set<std::string>& sealed) {
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(files, &it);
    for (;;) {
        char* key = nullptr;
        plist_t rule = nullptr;
        plist_dict_next_item(files, it, &key, &rule);
        // A null key marks the end of iteration. Each key is a heap copy, freed once copied into
        // name.
        if (!key) break;
        const std::string name = key;
        std::free(key);
        // "Resources/de.lproj/Localizable.strings" gives at just before "/", and the folder
        // recorded is base + "/Resources/de.lproj". A key with no ".lproj/" is skipped.
        const auto at = name.find(".lproj/");
        if (at == std::string::npos || isOptional(rule)) continue;
        sealed.insert(standardPath(base + "/" + name.substr(0, at) + ".lproj"));
    }
    std::free(it);
}

bool writeAtomically(const std::string& path, const std::string& text) {
    const auto folder = path.substr(0, path.rfind('/'));
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    // mkstemp fills in the X's in place. The temporary sits beside the target, so rename replaces
    // it in one step on the same filesystem, and readers see the old file or the new one, never a
    // partial write.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return false;
    const bool wrote = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = ::close(fd) == 0;
    // If the write, close or rename fails, the temporary file is removed and the target is left
    // untouched.
    if (!wrote || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool parseSeal(const std::string& sealFile, std::set<std::string>& sealed) {
    const auto data = readWhole(sealFile);
    // A missing or empty seal returns false, which compute stores as an unreadable seal.
    if (!data || data->empty()) return false;
    plist_t root = nullptr;
    plist_from_memory(data->data(), static_cast<uint32_t>(data->size()), &root);
    if (!root) return false;
    bool ok = false;
    if (plist_get_node_type(root) == PLIST_DICT) {
        const plist_t files = plist_dict_get_item(root, "files2");
        if (files && plist_get_node_type(files) == PLIST_DICT) {
            // Keys are relative to the bundle's Contents folder, the seal folder's parent.
            const auto sealFolder = sealFile.substr(0, sealFile.rfind('/'));
            addSealedFolders(files, sealFolder.substr(0, sealFolder.rfind('/')), sealed);
            ok = true;
        }
    }
    plist_free(root);
    return ok;
}

SealInfo SealCache::compute(const std::string& bundle) {
    SealInfo info;
    const auto topLevel = bundle + kTopLevelSeal;
    if (tidyfs::exists(topLevel)) {
        info.readable = parseSeal(topLevel, info.sealed);
        return info;
    }
    // Unsigned at the top: only the seals of nested bundles protect their folders.
    info.readable = tidyfs::exists(bundle);
    tidyfs::walk(bundle, [&](const std::string& path, bool isDirectory) {
        if (isDirectory || lastComponent(path) != "CodeResources") return;
        const auto parent = path.substr(0, path.rfind('/'));
        // Only CodeResources files directly inside a _CodeSignature folder count as seals.
        if (lastComponent(parent) == "_CodeSignature") parseSeal(path, info.sealed);
    });
    return info;
}

SealInfo SealCache::sealInfo(const std::string& bundle) {
    // The memo is checked against the seal file's stamp too, so the clean's
    // re-check sees a bundle whose seal changed since the scan.
    const auto stamp = sealStamp(bundle);
    {
        std::lock_guard lock(mutex_);
        // Stamps compare as optionals, so two nullopt stamps match and a bundle that is still
        // unsigned at the top keeps its memo.
        if (const auto it = memo_.find(bundle); it != memo_.end() && it->second.stamp == stamp) {
            return it->second.info;
        }
        const auto it = persistent_.find(bundle);
        // The persistent map is only trusted when a stamp exists and both its mtime and size match
        // exactly.
        if (stamp && it != persistent_.end() && it->second.mtime == stamp->mtime &&
            it->second.size == stamp->size) {
            SealInfo info{it->second.sealed, it->second.readable};
            memo_[bundle] = {stamp, info};
            return info;
        }
    }
    // Reading a seal is the slow part: done outside the lock, so two threads may
    // compute the same bundle; the later answer wins and both are right.
    auto info = compute(bundle);
    std::lock_guard lock(mutex_);
    memo_[bundle] = {stamp, info};
    // Without a stamp the answer is kept in memory only, since it couldn't be validated after a
    // reload.
    if (stamp) {
        persistent_[bundle] = Entry{stamp->mtime, stamp->size, info.sealed, info.readable};
        dirty_ = true;
    }
    return info;
}

void SealCache::load() {
    std::lock_guard lock(mutex_);
    // loaded_ is set first, so a missing or bad file is read once and not retried.
    if (loaded_) return;
    loaded_ = true;
    const auto text = readWhole(cacheFile_);
    if (!text) return;
    // With exceptions off, a parse error gives a discarded value, which is not an object and marks
    // the cache dirty.
    const auto document = nlohmann::json::parse(*text, nullptr, false);
    // A file we can't use is rewritten by the next save instead of lingering.
    if (!document.is_object()) {
        dirty_ = true;
        return;
    }
    for (const auto& [bundle, value] : document.items()) {
        const auto mtime = value.find("mtime");
        const auto size = value.find("size");
        const auto sealed = value.find("sealed");
        const auto readable = value.find("readable");
        // Every field must be present and of the right type. A bad entry is skipped and marks the
        // cache dirty, so the next save drops it.
        const bool wellFormed = value.is_object() && mtime != value.end() && mtime->is_number() &&
                                size != value.end() && size->is_number_integer() &&
                                sealed != value.end() && sealed->is_array() &&
                                readable != value.end() && readable->is_boolean();
        if (!wellFormed) {
            dirty_ = true;
            continue;
        }
        Entry entry{mtime->get<double>(), size->get<long long>(), {}, readable->get<bool>()};
        bool allStrings = true;
        for (const auto& path : *sealed) {
            if (!path.is_string()) {
                allStrings = false;
                break;
            }
            entry.sealed.insert(path.get<std::string>());
        }
        if (!allStrings) {
            dirty_ = true;
            continue;
        }
        persistent_[bundle] = std::move(entry);
    }
}

void SealCache::save() {
    // The map is copied under the lock and serialized outside it, so other threads can keep using
    // the cache during the write.
    std::map<std::string, Entry> copy;
    {
        std::lock_guard lock(mutex_);
        if (!dirty_) return;
        dirty_ = false;
        copy = persistent_;
    }
    auto document = nlohmann::json::object();
    for (const auto& [bundle, entry] : copy) {
        // The std::set of sealed paths serializes as a JSON array in sorted order, the shape load
        // expects back.
        document[bundle] = {{"mtime", entry.mtime},
                            {"size", entry.size},
                            {"sealed", entry.sealed},
                            {"readable", entry.readable}};
    }
    // Paths need not be UTF-8; an unencodable one is replaced, and at worst misses the cache.
    writeAtomically(cacheFile_,
                    document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace qb
