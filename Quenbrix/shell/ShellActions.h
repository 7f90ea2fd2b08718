#pragma once

#include <string>

#include "shell/PageBridge.h"

namespace qb {

// The bridge's own small actions: "ready", "setTrash", "dismissFDA",
// "openFDA", "openurl", "reveal" and "quitReopen".
void registerShellActions(PageBridge& bridge);

// The "init" answer to "ready".
nlohmann::json readyAnswer(Services& services);

// Whether "openurl" may hand this text to the desktop: a valid URL whose
// scheme, in lower case, is http, https or x-apple.systempreferences.
bool isOpenableUrl(const std::string& url);

// The shell line that starts `program` again after a one-second pause.
std::string relaunchCommand(const std::string& program);

}  // namespace qb
