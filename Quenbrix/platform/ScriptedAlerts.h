#pragma once

#include <mutex>
#include <string>

#include "platform/Alerts.h"

namespace qb {

// Alerts answered from a file instead of a person: for the window test that
// drives the real app through WebDriver, where a GTK dialog can't be reached.
// Only the app's automation switch installs it (see main.cpp).
//
// The n-th alert asked gets the button index on line n of `answersFile`, read
// afresh each time so a test can write the answers just before it clicks; a
// missing, unreadable or out-of-range line presses "Cancel". Every alert asked
// is appended to `askedFile` as its message on one line.
class ScriptedAlerts final : public Alerts, public FolderChooser {
  public:
    ScriptedAlerts(std::string answersFile, std::string askedFile)
        : answersFile_(std::move(answersFile)), askedFile_(std::move(askedFile)) {}

    int ask(const AlertRequest& request) override;
    // No folder is ever picked: a test has no use for one yet.
    std::optional<std::string> chooseFolder(const std::string&) override { return std::nullopt; }

  private:
    std::mutex mutex_;
    std::string answersFile_;
    std::string askedFile_;
    size_t asked_ = 0;
};

}  // namespace qb
