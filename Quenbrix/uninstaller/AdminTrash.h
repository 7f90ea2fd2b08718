#pragma once

// Moving items the user may not move to the user's Trash: one helper call per
// item when the helper is approved, otherwise one administrator script for all
// of them, so the system asks for the password at most once. Each outcome is
// written to the delete log. The caller confirms first.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/AdminShell.h"
#include "platform/Clock.h"
#include "platform/HelperConnection.h"

namespace qb {

struct AdminTrashContext {
    std::string home;
    std::string dataHome;  // the home Trash is <dataHome>/Trash
    uid_t uid = 0;
    gid_t gid = 0;
    AdminShell& admin;
    HelperConnection& helper;
    const Clock& clock;
    std::string manifest;  // "" is the user's own delete log
    std::string category;  // the delete log's category for these moves
    // Where the administrator script may reach; anything else is refused and logged.
    std::function<bool(const std::string&)> allowed;
};

struct AdminTrashItem {
    std::string path;
    std::int64_t bytes = 0;
};

struct AdminTrashReport {
    int moved = 0;
    std::int64_t bytes = 0;             // of the moved items
    int leftNoPassword = 0;             // items left because the prompt was dismissed
    int leftRefused = 0;                // items the helper or the system wouldn't move
    bool cancelled = false;             // the administrator prompt was dismissed
    std::vector<std::string> problems;  // the helper's own words
};

AdminTrashReport trashAsAdministrator(const AdminTrashContext& context,
                                      const std::vector<AdminTrashItem>& items);

}  // namespace qb
