// bench-gen-dup-tree ROOT [--files N] [--folders N] [--seed N]: writes the tree
// for comparing the duplicate finder and the name search with other tools.
//
// Every file has its own content unless it is meant to be a copy:
// - 10 % of the files are copies, in sets of 2–5 (sizes drawn like the rest,
//   so some sets lie below 4096 bytes and some are empty);
// - 30 pairs of 1–4 MiB files share their first 64 KiB and more, and differ
//   in their last bytes;
// - 2 000 files have the same size (20 000 bytes) and different content;
// - the rest have sizes of a home folder (30 % under 4 KiB, 55 % up to 32 KiB,
//   then fewer and larger, a few of 1–8 MiB), so many sizes collide by chance;
// - 1 in 50 folders and 1 in 40 files are hidden; 100 hard links and 100
//   symbolic links point at files of the tree;
// - 300 file names hold the word "needle", for the name search.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what, const std::string& path) {
    std::fprintf(stderr, "%s %s: %s\n", what, path.c_str(), std::strerror(errno));
    std::exit(1);
}

// Bytes that depend only on `seed`.
void fill(std::vector<char>& buffer, std::size_t size, std::uint64_t seed) {
    buffer.resize((size + 7) & ~std::size_t{7});
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i < buffer.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(buffer.data() + i, &x, 8);
    }
}

void writeFile(const std::string& path, const char* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) fail("create", path);
    for (std::size_t done = 0; done < size;) {
        const auto wrote = ::write(fd, data + done, size - done);
        if (wrote <= 0) fail("write", path);
        done += static_cast<std::size_t>(wrote);
    }
    ::close(fd);
}

std::size_t pickSize(std::mt19937_64& random) {
    const auto roll = random() % 10000;
    if (roll < 3000) return random() % 4096;
    if (roll < 8500) return 4096 + random() % (28 * 1024);
    if (roll < 9895) return 32768 + random() % (96 * 1024);
    if (roll < 9995) return 131072 + random() % (384 * 1024);
    return (1 + random() % 8) << 20;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s ROOT [--files N] [--folders N] [--seed N]\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    long long files = 100000, folderCount = 10000;
    std::uint64_t seed = 1;
    for (int i = 2; i + 1 < argc; i += 2) {
        const auto value = std::strtoll(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--files") == 0)
            files = value;
        else if (std::strcmp(argv[i], "--folders") == 0)
            folderCount = value;
        else if (std::strcmp(argv[i], "--seed") == 0)
            seed = static_cast<std::uint64_t>(value);
    }
    std::mt19937_64 random(seed);
    if (::mkdir(root.c_str(), 0755) != 0) fail("mkdir", root);
    std::vector<std::string> folders{root};
    for (long long i = 1; i < folderCount; ++i) {
        const auto& parent = folders[static_cast<std::size_t>((i - 1) / 10)];
        folders.push_back(parent + "/" + (i % 50 == 0 ? ".d" : "d") + std::to_string(i));
        if (::mkdir(folders.back().c_str(), 0755) != 0) fail("mkdir", folders.back());
    }

    long long made = 0, bytes = 0, copies = 0;
    std::uint64_t nextSeed = seed << 32;
    std::vector<char> buffer;
    std::vector<std::string> plain;
    const auto place = [&](const char* stem) {
        const auto& folder = folders[static_cast<std::size_t>(random() % folders.size())];
        const bool hidden = made % 40 == 0;
        const bool needle = made % (files / 300 > 0 ? files / 300 : 1) == 7;
        return folder + "/" + (hidden ? "." : "") + stem + std::to_string(made) +
               (needle ? "-needle" : "") + ".dat";
    };
    const auto add = [&](const std::string& path, std::size_t size) {
        writeFile(path, buffer.data(), size);
        ++made;
        bytes += static_cast<long long>(size);
    };

    // Copies: 10 % of the files, in sets of 2–5.
    while (copies < files / 10) {
        const auto count = 2 + static_cast<long long>(random() % 4);
        const auto size = pickSize(random);
        fill(buffer, size, ++nextSeed);
        for (long long k = 0; k < count; ++k) add(place("copy"), size);
        copies += count;
    }
    // Equal first 64 KiB and more, different tails.
    for (int pair = 0; pair < 30; ++pair) {
        const auto size = static_cast<std::size_t>((1 + random() % 4) << 20);
        fill(buffer, size, ++nextSeed);
        add(place("twin"), size);
        buffer[size - 1] ^= 1;
        add(place("twin"), size);
    }
    // One size, different content.
    for (int i = 0; i < 2000; ++i) {
        fill(buffer, 20000, ++nextSeed);
        add(place("same"), 20000);
    }
    while (made < files) {
        const auto size = pickSize(random);
        fill(buffer, size, ++nextSeed);
        const auto path = place("f");
        add(path, size);
        if (plain.size() < 200) plain.push_back(path);
    }
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const auto target = plain[i];
        const auto at = target + (i % 2 == 0 ? ".hardlink" : ".symlink");
        const int rc =
            i % 2 == 0 ? ::link(target.c_str(), at.c_str()) : ::symlink(target.c_str(), at.c_str());
        if (rc != 0) fail("link", at);
    }
    std::printf("files %lld (copies %lld) folders %lld bytes %lld\n", made, copies, folderCount,
                bytes);
    return 0;
}
