// find-cli dupes [--width N] ROOT   prints the duplicate sets, fdupes-style
//                                    (one path a line, a blank line after each set);
// find-cli search [--width N] ROOT TEXT   prints the paths whose names contain TEXT.
// Hidden files are included, as the other tools include them; the limits
// (time, entries, hits) are the product's own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diskmap/Duplicates.h"
#include "diskmap/Search.h"

int main(int argc, char** argv) {
    unsigned width = 0;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--width") == 0 && i + 1 < argc) {
            width = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            words.emplace_back(argv[i]);
        }
    }
    const qb::SystemClock clock;
    if (words.size() == 2 && words[0] == "dupes") {
        const auto outcome = qb::findDuplicates(words[1], true, clock, {}, width);
        for (const auto& set : outcome.sets) {
            for (const auto& file : set.files) std::printf("%s\n", file.path.c_str());
            std::printf("\n");
        }
        if (outcome.truncated) std::fprintf(stderr, "stopped early\n");
        return 0;
    }
    if (words.size() == 3 && words[0] == "search") {
        const auto outcome =
            qb::searchByName(words[1], qb::searchTerm(words[2]), true, clock, {}, width);
        for (const auto& hit : outcome.hits) std::printf("%s\n", hit.path.c_str());
        if (outcome.truncated) std::fprintf(stderr, "stopped early\n");
        return 0;
    }
    std::fprintf(stderr, "usage: %s dupes [--width N] ROOT | search [--width N] ROOT TEXT\n",
                 argv[0]);
    return 2;
}
