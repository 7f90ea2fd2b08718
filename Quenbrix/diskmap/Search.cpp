/*
 * Finds entries below a folder whose names contain a lower-cased term, using a folder walk that
 * may call its visitor from several threads. For that reason the visitor keeps its counters in
 * atomics and its list of matches behind a mutex. Each match is statted, sized and classified, and
 * an atomic counter caps the hits and stops the walk. After the walk, matches are ordered largest
 * first, with ties in listing order. The outcome is truncated when the walk was bounded or the cap
 * was reached.
 */
#include "diskmap/Search.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "diskmap/Safety.h"
#include "walk/FolderWalk.h"
#include "walk/Listing.h"
#include "walk/Sizing.h"

namespace qb {
namespace {

// True when every byte is below 0x80, so the text is plain ASCII whatever its encoding.
bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Folds only A to Z; every other byte, UTF-8 bytes included, passes unchanged.
char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Tries every start offset and folds only the name's bytes, so the term must already be lower
// case; for name "Report.PDF" and term "pdf" the match is found at offset 7.
bool containsIgnoringAsciiCase(std::string_view name, std::string_view term) {
    if (term.size() > name.size()) return false;
    for (std::size_t at = 0; at + term.size() <= name.size(); ++at) {
        std::size_t i = 0;
        while (i < term.size() && asciiLower(name[at + i]) == term[i]) ++i;
        if (i == term.size()) return true;
    }
    return false;
}

// A match plus where the walk met it; the sort after the walk reads through folder and uses index
// for the listing-order tie-break.
struct Found {
    SearchHit hit;
    const WalkFolder* folder = nullptr;
    std::uint32_t index = 0;
};

}  // namespace

std::string searchTerm(std::string_view query) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!query.empty() && blank(query.front())) query.remove_prefix(1);
    while (!query.empty() && blank(query.back())) query.remove_suffix(1);
    return lowerText(query);
}

// For "é" (bytes C3 A9) the count is 1, and for "ab" it is 2; any byte of the form 10xxxxxx is
// skipped, whatever the encoding.
std::size_t termLength(std::string_view term) {
    // Continuation bytes of UTF-8 do not start a character.
    return static_cast<std::size_t>(std::count_if(term.begin(), term.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// An ASCII term first gets the cheap byte scan. A non-ASCII term cannot occur in a lower-cased
// ASCII name, so ASCII names are rejected without lowering them.
bool nameMatches(std::string_view name, std::string_view term) {
    if (isAscii(term)) {
        if (containsIgnoringAsciiCase(name, term)) return true;
        // A few non-ASCII letters lower-case to ASCII ones (the Kelvin sign to "k").
        return !isAscii(name) && lowerText(name).find(term) != std::string::npos;
    }
    return !isAscii(name) && lowerText(name).find(term) != std::string::npos;
}

SearchOutcome searchByName(const std::string& root, const std::string& term, bool hidden,
                           const Clock& clock, const SearchLimits& limits, unsigned width) {
    // The deadline is fixed once here; walkEntries decides when to call passed.
    const auto deadline = clock.now() + limits.budget;
    const auto passed = [&] { return clock.now() > deadline; };

    // A width of 0 takes findWidth().
    FolderWalk walk(width == 0 ? findWidth() : width);
    // reserved counts claimed hit slots and can run ahead of found.size() while matches are being
    // filled in; full records that the hit cap stopped the walk.
    std::atomic<std::int64_t> reserved{0};
    std::atomic<bool> full{false};
    std::mutex foundMutex;
    std::vector<Found> found;
    const auto visit = [&](unsigned, const WalkFolder& folder, int fd, const char* name,
                           unsigned char type, std::uint32_t at) {
        // Once the cap is met, each later entry stops the walk instead of being examined.
        if (reserved.load() >= limits.hits) {
            full.store(true);
            walk.stop();
            return Descend::no;
        }
        struct stat info {};
        bool statted = false;
        bool dir = type == DT_DIR;
        // Without a type from the listing, fstatat without following links decides whether to
        // descend; an entry that cannot be statted is skipped.
        if (type == DT_UNKNOWN) {
            if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return Descend::no;
            statted = true;
            dir = S_ISDIR(info.st_mode);
        }
        // A non-matching folder is entered and a non-matching file is not.
        if (!nameMatches(name, term)) return dir ? Descend::yes : Descend::no;
        // A matching folder is one hit, whole, and is not entered.
        if (reserved.fetch_add(1) >= limits.hits) {
            full.store(true);
            walk.stop();
            return Descend::no;
        }
        Found hit{{}, &folder, at};
        hit.hit.name = name;
        // Avoids a double slash under the root: "/" and "tmp" give "/tmp".
        hit.hit.path = folder.path == "/" ? "/" + hit.hit.name : folder.path + "/" + hit.hit.name;
        // Entries typed by the listing are statted only here, after they match; if this fails,
        // bytes and mtime stay 0.
        if (!statted) statted = ::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
        if (statted) {
            dir = S_ISDIR(info.st_mode);
            hit.hit.mtime = epochSeconds(info.st_mtim);
            // A matching folder is sized by its own full walk on this visiting thread; a file
            // counts its allocated blocks.
            hit.hit.bytes =
                dir ? folderSize(hit.hit.path) : static_cast<std::int64_t>(info.st_blocks) * 512;
        }
        hit.hit.dir = dir;
        hit.hit.ext = dir ? "" : lowerText(pathExtension(hit.hit.name));
        hit.hit.safety = safetyLevel(hit.hit.path);
        std::lock_guard lock(foundMutex);
        found.push_back(std::move(hit));
        return Descend::no;
    };
    bool bounded = false;
    // A relative root is not walked, which gives no hits and no truncation.
    if (root.starts_with("/"))
        bounded = walkEntries(walk, root, {hidden, limits.entries, passed}, visit);

    // Largest first; equal sizes follow the order in which their folders list them.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.hit.bytes != b.hit.bytes) return a.hit.bytes > b.hit.bytes;
        return listedBefore(*a.folder, a.index, *b.folder, b.index);
    });
    SearchOutcome outcome;
    outcome.truncated = bounded || full.load();
    outcome.hits.reserve(found.size());
    for (auto& one : found) outcome.hits.push_back(std::move(one.hit));
    return outcome;
}

}  // namespace qb
