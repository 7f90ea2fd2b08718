#include "privileged/PkexecAdminShell.h"

namespace qb {
namespace {

std::string trimTrailingNewlines(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Removes the start marker line the elevated shell printed on standard error.
std::pair<bool, std::string> takeMarker(const std::string& err) {
    const std::string line = std::string(kAdminStartedMarker) + "\n";
    const auto at = err.find(line);
    if (at == std::string::npos) return {false, err};
    std::string rest = err;
    rest.erase(at, line.size());
    return {true, rest};
}

}  // namespace

std::vector<std::string> pkexecArguments(const std::string& command) {
    // The command is one argument of the elevated shell, never re-parsed by us.
    const std::string script =
        "printf '%s\\n' " + std::string(kAdminStartedMarker) + " >&2\n" + command;
    return {"--disable-internal-agent", "/bin/sh", "-c", script};
}

AdminOutcome interpretPkexec(const ToolOutcome& result) {
    if (!result) {
        return {false, false, "Couldn't ask for administrator rights: pkexec isn't available."};
    }
    const auto [started, err] = takeMarker(result->err);
    if (!started) {
        if (result->status == 126) return {false, true, "Cancelled."};
        const auto reason = trimTrailingNewlines(err);
        return {false, false, reason.empty() ? "The command failed." : reason};
    }
    if (result->status != 0) {
        const auto reason = trimTrailingNewlines(err);
        return {false, false, reason.empty() ? "The command failed." : reason};
    }
    const auto out = trimTrailingNewlines(result->out);
    return {true, false, out.empty() ? "Done." : out};
}

AdminOutcome PkexecAdminShell::runAdminScript(const std::string& command) {
    // The password prompt waits on a person, and a deep clean may move many
    // items; the limit only ends a prompt or script that will never finish.
    ToolOptions elevated;
    elevated.timeLimit = std::chrono::hours(2);
    return interpretPkexec(tools_.runTool(kPkexecPath, pkexecArguments(command), elevated));
}

}  // namespace qb
