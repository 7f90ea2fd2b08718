#pragma once

#include <string>
#include <vector>

#include "platform/Clock.h"
#include "privileged/AdminShell.h"
#include "tidy/Running.h"
#include "tidy/TidyEnvironment.h"

namespace qb {

struct DeepCleanResult {
    bool ok = false;
    std::string message;
};

struct DeepCleanContext {
    const TidyRoots& roots;
    AdminShell& admin;
    const Clock& clock;
    bool enabled = false;  // the "tidyDeepClean" preference
    RunningNames running;
};

// The allow-list every administrator path passes before it may reach a shell:
// below the system caches or logs folders, or a localization inside an application.
bool adminPathAllowed(const std::string& path, const TidyRoots& roots);
bool deepCleanEligible(const std::string& path, const TidyRoots& roots,
                       const RunningNames& running);

// The administrator command lines, with the list file path quoted for the shell.
// The move reads NUL-separated (source, destination) pairs; the shell is POSIX
// sh, which has no NUL-delimited read, so xargs hands each pair to a tiny script.
std::string quarantineCommand(const std::string& listFile);
std::string deleteCommand(const std::string& listFile);
std::string emptyDeleteMeCommand(const std::string& deleteMe);

// Where the deep clean of `stamp` puts `source`: <delete-me>/<stamp><source>.
std::string quarantineDestination(const TidyRoots& roots, const std::string& stamp,
                                  const std::string& source);

// Trash mode: one administrator script moves the eligible items into the
// delete-me folder; a QUARANTINED manifest line is written for every move that happened.
DeepCleanResult quarantineDeepItems(const DeepCleanContext& context,
                                    const std::vector<std::string>& paths,
                                    const std::string& stamp);
// Permanent mode: one administrator script deletes the eligible items.
DeepCleanResult deleteDeepItems(const DeepCleanContext& context,
                                const std::vector<std::string>& paths);
// Removes everything the deep cleans moved aside (the folder itself stays).
DeepCleanResult emptyDeleteMe(const TidyRoots& roots, AdminShell& admin);

}  // namespace qb
