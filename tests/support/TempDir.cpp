/*
 * Implements the scratch folder: the constructor makes a uniquely named folder with mkdtemp and
 * keeps its canonical path, and the helpers build paths under it and create files, folders and
 * links along with their parents. The destructor first restores owner permissions through the
 * tree, then deletes it, ignoring errors. allocated and exists use lstat, so they describe a link
 * itself rather than its target.
 */
#include "support/TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qb::test {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quenbrix-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    // Canonical, so paths built from it match resolved paths even when the temporary folder is
    // itself reached through a link.
    path_ = fs::canonical(pattern).string();
}

namespace {

// Tests make folders unreadable on purpose; give them back before removal.
void makeRemovable(const fs::path& folder) {
    std::error_code ignored;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        // Links are not followed, so only folders inside the tree have their permissions changed.
        if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) makeRemovable(entry.path());
    }
}

}  // namespace

TempDir::~TempDir() {
    makeRemovable(path_);
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string TempDir::operator/(std::string_view relative) const {
    return path_ + "/" + std::string(relative);
}

std::string TempDir::write(std::string_view relative, std::string_view contents) const {
    const auto full = *this / relative;
    fs::create_directories(fs::path(full).parent_path());
    std::ofstream(full, std::ios::binary) << contents;
    return full;
}

std::string TempDir::makeFolder(std::string_view relative) const {
    const auto full = *this / relative;
    fs::create_directories(full);
    return full;
}

std::string TempDir::symlink(std::string_view relative, std::string_view target) const {
    const auto full = *this / relative;
    fs::create_directories(fs::path(full).parent_path());
    fs::create_symlink(std::string(target), full);
    return full;
}

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::int64_t allocated(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return -1;
    return static_cast<std::int64_t>(info.st_blocks) * 512;
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace qb::test
