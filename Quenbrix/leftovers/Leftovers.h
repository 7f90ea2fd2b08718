#pragma once

// The leftover finder: what a removed application left behind in the places
// Linux software keeps things, found by name.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "uninstaller/Inventory.h"

namespace qb {

// One place searched, directly inside `folder`.
struct LeftoverLocation {
    std::string cat;              // the label the page groups by
    std::string folder;           // absolute
    bool dotEntriesOnly = false;  // the home itself: only ".foo" and ".foorc" count
};

// The places, in search order. System folders sit below `systemRoot` ("" on a
// real machine; a fixture tree in tests).
std::vector<LeftoverLocation> leftoverLocations(const std::string& home,
                                                const std::string& systemRoot);

// Words that name a platform, a desktop or a code host rather than a vendor.
bool isGenericVendorWord(std::string_view word);

// The term as searched: trimmed at both ends, lower case.
std::string leftoverTerm(std::string_view term);

// The needles a search matches: the term, plus the reverse-DNS vendor ("com.vendor"
// and "vendor") of every entry named with the term, when the vendor is distinctive.
std::vector<std::string> leftoverNeedles(const std::string& term,
                                         const std::vector<LeftoverLocation>& locations);

// The lower-cased names an installed app answers to: its desktop ID, its
// Flatpak ID, its package and its program, each only when it is specific enough.
std::set<std::string> installedKeys(const std::vector<AppInfo>& apps);

// Whether an entry of that name is the installed app's own: its key itself, the
// key followed by ".", "-", "_" or "@", or (in the home) ".<key>" and ".<key>rc".
bool belongsToInstalled(std::string_view name, const std::set<std::string>& keys);

struct LeftoverHit {
    std::string path;
    std::string name;
    std::int64_t bytes = 0;
    bool root = false;  // owned by someone other than the user searching
    std::string cat;
    std::string safety;
};

// Everything a search needs from the world.
struct LeftoverSearch {
    std::vector<LeftoverLocation> locations;
    std::string home;
    uid_t uid = 0;                    // the user searching
    std::set<std::string> installed;  // installedKeys of the apps still there
    // The paths among those given that an installed package owns.
    std::function<std::set<std::string>(const std::vector<std::string>&)> packageOwned;
};

// The hits for an already trimmed, lower-cased term, largest first (equal
// sizes in the order found).
std::vector<LeftoverHit> findLeftovers(const std::string& term, const LeftoverSearch& search);

// The paths among `paths` that dpkg says a package owns (dpkg-query -S, in batches).
std::set<std::string> dpkgOwnedPaths(ToolRunner& tools, const std::vector<std::string>& paths);

}  // namespace qb
