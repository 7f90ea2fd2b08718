#pragma once

#include <string>

#include "platform/AdminShell.h"
#include "platform/Alerts.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Desktop.h"
#include "platform/HelperConnection.h"
#include "platform/Queues.h"
#include "platform/ToolRunner.h"
#include "platform/Trash.h"

namespace qb {

// Everything outside the process that native code may touch, handed to each
// subsystem explicitly so that tests and the bridge harness can script it.
struct Services {
    std::string home;       // the user's home folder, no trailing slash
    std::string dataHome;   // per-user data (the freedesktop Trash lives here)
    std::string resources;  // the application's resource folder ("" when missing)
    Alerts& alerts;
    FolderChooser& folders;
    Desktop& desktop;
    Defaults& defaults;
    Clock& clock;
    Queues& queues;
    Trash& trash;
    ToolRunner& tools;
    AdminShell& admin;
    HelperConnection& helper;
};

}  // namespace qb
