#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qb {

enum class AlertStyle { informational, warning, critical };

// One modal confirmation. The first button is the action and has no key
// equivalent; a button titled "Cancel" takes Return, so Return never acts.
struct AlertRequest {
    AlertStyle style = AlertStyle::warning;
    std::string message;
    std::string informative;
    std::vector<std::string> buttons;
};

std::string_view alertStyleName(AlertStyle style);

// Index of the "Cancel" button of a request, when it has one.
std::optional<int> cancelButtonIndex(const AlertRequest& request);

class Alerts {
  public:
    virtual ~Alerts() = default;
    // Shows the alert and blocks until it is answered; safe from any thread.
    // Returns the index of the pressed button. Return, Escape and closing the
    // alert all press "Cancel" (or give -1 when there is no such button).
    virtual int ask(const AlertRequest& request) = 0;
};

class FolderChooser {
  public:
    virtual ~FolderChooser() = default;
    // Blocks until the user picks a folder (its absolute path) or dismisses.
    virtual std::optional<std::string> chooseFolder(const std::string& title) = 0;
};

}  // namespace qb
