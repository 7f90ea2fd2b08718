#include "tidy/TidyEnvironment.h"

#include <cstdlib>
#include <thread>

#include "diskmap/Sizing.h"
#include "tidy/Languages.h"
#include "tidy/Running.h"

namespace qb {

TidyEnvironment productEnvironment(const std::string& home, const std::string& dataHome) {
    TidyEnvironment env;
    env.roots.home = home;
    env.roots.userTrash = dataHome + "/Trash";
    if (const char* temporary = std::getenv("TMPDIR"); temporary && *temporary == '/') {
        env.roots.temporary = temporary;
        while (env.roots.temporary.size() > 1 && env.roots.temporary.back() == '/') {
            env.roots.temporary.pop_back();
        }
    }
    env.processNames = [] { return readProcessNames("/proc"); };
    env.preferredLanguages =
        preferredLanguagesFromEnvironment([](const char* name) { return std::getenv(name); });
    env.folderSize = [](const std::string& path) { return folderSize(path); };
    env.itemSize = [](const std::string& path) { return itemSize(path); };
    env.width = std::max(2u, std::thread::hardware_concurrency());
    return env;
}

}  // namespace qb
