#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/AdminShell.h"
#include "platform/Alerts.h"
#include "platform/Clock.h"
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
};

// Appended to every confirmation whose action asks for the administrator password.
inline constexpr const char* kPasswordPromptNote = "Your system will ask for your admin password.";

// The allow-list every administrator path passes before it may reach a shell:
// strictly below the package caches, the system logs, crash dumps or the
// system's translations, with no ".." step.
bool adminPathAllowed(const std::string& path, const TidyRoots& roots);
bool deepCleanEligible(const std::string& path, const TidyRoots& roots);

// The administrator scripts. The item list is a file the user owns, which a
// process of the same user could rewrite after the password prompt, so the
// script first copies it into a file only root can read, checks the copy
// against `digest` (SHA-256, hex) and reads only the copy. The delete-me folder
// and its parent must be real folders owned by root (`roots.systemOwner`).
std::string quarantineCommand(const TidyRoots& roots, const std::string& listFile,
                              const std::string& digest);
std::string deleteCommand(const TidyRoots& roots, const std::string& listFile,
                          const std::string& digest);
std::string emptyDeleteMeCommand(const TidyRoots& roots);

// Hex SHA-256 of `bytes`, as sha256sum writes it.
std::string sha256Hex(const std::string& bytes);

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
// The question to ask before emptyDeleteMe, with the size the folder holds.
// `bytes` is missing when the folder can't be measured from the user's side
// (on a real system it is root's alone); the question then names no size.
AlertRequest emptyDeleteMeConfirmation(const std::string& folder,
                                       std::optional<std::int64_t> bytes);

}  // namespace qb
