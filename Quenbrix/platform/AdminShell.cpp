/*
 * Builds shell text for administrator commands: a single-quoted shell word, and a line that moves
 * an item into a user's Trash with every variable piece quoted.
 */
#include "platform/AdminShell.h"

#include "platform/Files.h"

namespace qb {

std::string shellQuote(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

std::string trashedItemWord(const std::string& destination) {
    // Only the last path component is kept, prefixed "./" so it names the item inside the folder
    // the cd entered.
    return shellQuote("./" + lastComponent(destination));
}

std::string rootTrashMoveLine(const std::string& path, const std::string& destination,
                              uid_t owner) {
    return "cd -P -- " + shellQuote(parentOf(destination)) +
           " && [ \"$(/usr/bin/stat -c %u .)\" = " + std::to_string(owner) +
           " ] && /bin/mv -n -T -- " + shellQuote(path) + " " + trashedItemWord(destination);
}

}  // namespace qb
