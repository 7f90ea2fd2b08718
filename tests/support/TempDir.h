#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qb::test {

// A fresh folder under the system's temporary folder, removed with all its
// contents (permissions restored first) when the test ends.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view relative) const;

    // Creates parent folders as needed.
    std::string write(std::string_view relative, std::string_view contents) const;
    std::string makeFolder(std::string_view relative) const;
    std::string symlink(std::string_view relative, std::string_view target) const;

  private:
    std::string path_;
};

std::string readFile(const std::string& path);
// Allocated bytes (st_blocks × 512) of the item itself, -1 when it is missing.
std::int64_t allocated(const std::string& path);
// Whether anything, a dangling link included, is at `path`.
bool exists(const std::string& path);

}  // namespace qb::test
