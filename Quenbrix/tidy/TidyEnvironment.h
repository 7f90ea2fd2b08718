#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qb {

// Every place the cleanup reads or writes, so tests can run it on a fixture
// home. The product keeps the folder names the app has always used.
struct TidyRoots {
    std::string home;       // the user's home folder, no trailing slash
    std::string userTrash;  // the freedesktop home Trash ("files" and "info" inside)
    std::string applications = "/Applications";
    std::string library = "/Library";
    std::string systemLogs = "/private/var/log";
    std::string deleteMe = "/Users/Shared/Quenbrix-DeleteMe";
    std::string temporary = "/tmp";  // the administrator scripts' list files

    std::string inHome(const std::string& relative) const { return home + "/" + relative; }
    std::string sealCacheFile() const {
        return home + "/Library/Application Support/Quenbrix/tidy-seal-cache.json";
    }
};

struct TidyEnvironment {
    TidyRoots roots;
    // Names of the running processes (see readProcessNames).
    std::function<std::vector<std::string>()> processNames;
    // The user's preferred languages, most wanted first (see preferredLanguagesFromEnvironment).
    std::vector<std::string> preferredLanguages;
    // Allocated size below a folder, and of any item by its kind.
    std::function<std::int64_t(const std::string&)> folderSize;
    std::function<std::int64_t(const std::string&)> itemSize;
    unsigned width = 2;  // threads that measure candidates side by side
};

// The real system: /proc, the locale environment, the real sizing walker.
TidyEnvironment productEnvironment(const std::string& home, const std::string& dataHome);

}  // namespace qb
