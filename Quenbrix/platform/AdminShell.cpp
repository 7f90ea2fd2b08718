#include "platform/AdminShell.h"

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
    return shellQuote("./" + destination.substr(destination.rfind('/') + 1));
}

std::string rootTrashMoveLine(const std::string& path, const std::string& destination,
                              uid_t owner) {
    const auto folder = destination.substr(0, destination.rfind('/'));
    return "cd -P -- " + shellQuote(folder.empty() ? "/" : folder) +
           " && [ \"$(/usr/bin/stat -c %u .)\" = " + std::to_string(owner) +
           " ] && /bin/mv -n -T -- " + shellQuote(path) + " " + trashedItemWord(destination);
}

}  // namespace qb
