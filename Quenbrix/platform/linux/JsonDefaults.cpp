/*
 * Keeps the app's preferences as one JSON object in a file. The constructor loads the file once,
 * value reads a key, and setValue changes a key and rewrites the whole file at once, both under
 * the same mutex. Saving writes a temporary file, syncs it and renames it over the old one, so a
 * crash leaves either the old or the new file in place.
 */
#include "platform/JsonDefaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/Files.h"

namespace qb {
namespace {

// Loops because write may take only part of the bytes; an error or a zero-byte write gives false.
bool writeWhole(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace

// For example, home "/home/u" with no absolute XDG_CONFIG_HOME gives
// "/home/u/.config/quenbrix/defaults.json"; a relative XDG value is ignored.
std::string defaultsFileFor(const std::string& home, const char* xdgConfigHome) {
    const std::string base =
        (xdgConfigHome && xdgConfigHome[0] == '/') ? std::string(xdgConfigHome) : home + "/.config";
    return base + "/quenbrix/defaults.json";
}

JsonDefaults::JsonDefaults(std::string filePath) : path_(std::move(filePath)) {
    const auto text = readWholeFile(path_);
    if (!text) return;
    // With exceptions off, bad JSON gives a discarded value instead of throwing, which the
    // is_object check then rejects.
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    // A damaged file is ignored: every preference falls back to its default.
    if (parsed.is_object()) values_ = std::move(parsed);
}

std::optional<nlohmann::json> JsonDefaults::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

void JsonDefaults::setValue(const std::string& key, const nlohmann::json& value) {
    std::lock_guard lock(mutex_);
    values_[key] = value;
    // Saved while still holding the lock, so two setValue calls can't interleave their writes to
    // the temporary file.
    save();
}

void JsonDefaults::save() const {
    makeFolderChain(parentOf(path_), 0700);
    const std::string temporary = path_ + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const bool written =
        writeWhole(fd, values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)) &&
        ::fsync(fd) == 0;
    ::close(fd);
    // On any failure the temporary file is removed and the previous file stays untouched.
    if (!written || ::rename(temporary.c_str(), path_.c_str()) != 0) ::unlink(temporary.c_str());
}

}  // namespace qb
