/*
 * Builds a reproducible benchmark tree from a seeded mt19937_64. Folders are made first in
 * breadth-first order with fan-out 8, then files are placed in random folders with sizes from
 * pickSize, then a symlink and a hard link are added for every 997th file. Because every draw
 * comes from the one generator in a fixed order, the same shape and seed give the same names,
 * placement and sizes. Any failed system call throws through fail, and whatever was already made
 * stays on disk.
 */
#include "TreeGen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace qb::bench {
namespace {

void fail(const std::string& what, const std::string& path) {
    // fail reads errno, so it must run right after the call that failed.
    throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// Mostly small files, like a home folder: 75 % under 4 KB, 22 % up to 32 KB,
// 3 % up to 256 KB; one in 2000 is a large sparse file (only its head written).
struct FileSize {
    std::int64_t length;
    // length is the final size, and written is how many bytes are really written before ftruncate
    // extends the file to length.
    std::int64_t written;
};

FileSize pickSize(std::mt19937_64& random) {
    // roll runs from 0 to 9999. Below 5 gives a sparse file, below 7500 gives 0 to 4095 bytes,
    // below 9700 gives 4096 to 32767, and the rest give 32768 to 262143.
    const auto roll = random() % 10000;
    if (roll < 5) {
        // A draw of 0 gives 1 MiB and 63 gives 64 MiB, of which only 64 KiB is written.
        const std::int64_t length = (1 + static_cast<std::int64_t>(random() % 64)) << 20;
        return {length, 65536};
    }
    std::int64_t length;
    if (roll < 7500) {
        length = static_cast<std::int64_t>(random() % 4096);
    } else if (roll < 9700) {
        length = 4096 + static_cast<std::int64_t>(random() % (28 * 1024));
    } else {
        length = 32768 + static_cast<std::int64_t>(random() % (224 * 1024));
    }
    return {length, length};
}

}  // namespace

TreeCounts generateTree(const std::string& root, const TreeShape& shape) {
    TreeCounts counts;
    std::mt19937_64 random(shape.seed);
    if (::mkdir(root.c_str(), 0755) != 0) fail("mkdir", root);

    // There is always at least the root; counts.folders counts only the subfolders created below
    // it.
    const auto folderCount = std::max<std::int64_t>(shape.folders, 1);
    std::vector<std::string> folders;
    folders.reserve(static_cast<size_t>(folderCount));
    folders.push_back(root);
    for (std::int64_t i = 1; i < folderCount; ++i) {
        // Parent index (i-1)/8 puts folders 1 to 8 under the root and 9 to 16 under folder 1. The
        // parent always has a lower index, so it already exists, and reserve keeps the vector from
        // reallocating.
        const auto& parent = folders[static_cast<size_t>((i - 1) / 8)];
        // One folder in 50 is hidden, as .git or .cache folders are.
        const std::string name = (i % 50 == 0 ? ".d" : "d") + std::to_string(i);
        folders.push_back(parent + "/" + name);
        if (::mkdir(folders.back().c_str(), 0755) != 0) fail("mkdir", folders.back());
        ++counts.folders;
    }

    // A 256 KiB block of random bytes is reused for every file, so even the largest dense file
    // needs only one chunk.
    std::vector<char> content(256 * 1024);
    for (auto& byte : content) byte = static_cast<char>(random());
    std::vector<std::string> someFiles;
    for (std::int64_t i = 0; i < shape.files; ++i) {
        const auto& folder = folders[static_cast<size_t>(random() % folders.size())];
        // Every 40th file is hidden, starting with ".f0.dat".
        const std::string name = (i % 40 == 0 ? ".f" : "f") + std::to_string(i) + ".dat";
        const auto path = folder + "/" + name;
        // O_EXCL makes an existing name fail instead of being overwritten.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) fail("create", path);
        const auto size = pickSize(random);
        std::int64_t left = size.written;
        while (left > 0) {
            const auto chunk =
                std::min<std::int64_t>(left, static_cast<std::int64_t>(content.size()));
            const auto wrote = ::write(fd, content.data(), static_cast<size_t>(chunk));
            if (wrote <= 0) fail("write", path);
            left -= wrote;
        }
        // Only the sparse files get extended here, so bytesWritten counts their 64 KiB heads, not
        // their lengths.
        if (size.length > size.written && ::ftruncate(fd, size.length) != 0) fail("truncate", path);
        ::close(fd);
        counts.bytesWritten += size.written;
        ++counts.files;
        // This picks files 0, 997, 1994 and so on; 20000 files give 21 picks.
        if (i % 997 == 0) someFiles.push_back(path);
    }

    // A few links of each kind, spread over the tree.
    for (size_t i = 0; i < someFiles.size(); ++i) {
        const auto& folder = folders[static_cast<size_t>(random() % folders.size())];
        const auto base = folder + "/link" + std::to_string(i);
        std::string target;
        // The kind cycles through a link to a picked file, a link to a random folder, and a
        // dangling name in the link's own folder.
        switch (i % 3) {
            case 0:
                target = someFiles[i];
                break;
            case 1:
                target = folders[static_cast<size_t>(random() % folders.size())];
                break;
            default:
                target = folder + "/nowhere" + std::to_string(i);
                break;
        }
        if (::symlink(target.c_str(), base.c_str()) != 0) fail("symlink", base);
        ++counts.symlinks;
        const auto hard = folders[static_cast<size_t>(random() % folders.size())] + "/hard" +
                          std::to_string(i) + ".dat";
        // The index i keeps "hardN.dat" and "linkN" distinct from each other and from the "fN.dat"
        // files.
        if (::link(someFiles[i].c_str(), hard.c_str()) != 0) fail("link", hard);
        ++counts.hardLinks;
    }
    return counts;
}

}  // namespace qb::bench
