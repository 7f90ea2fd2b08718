/*
 * Answers each alert from a line of a file and logs its message, so a test can script dialogs. ask
 * holds the lock and takes the next turn number. It then appends the message and reads the answers
 * file afresh. At each failure it falls back to the "Cancel" index, or -1.
 */
#include "platform/ScriptedAlerts.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/Files.h"

namespace qb {
namespace {

std::optional<std::string> lineAt(const std::string& text, size_t index) {
    std::istringstream lines(text);
    std::string line;
    for (size_t at = 0; std::getline(lines, line); ++at) {
        if (at == index) return line;
    }
    return std::nullopt;
}

std::optional<int> buttonIndex(const std::string& line, size_t buttons) {
    int index = -1;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), index);
    // Rejects any extra text, so " 1", "1x" or a blank line presses Cancel.
    if (error != std::errc{} || end != line.data() + line.size()) return std::nullopt;
    if (index < 0 || static_cast<size_t>(index) >= buttons) return std::nullopt;
    return index;
}

std::string oneLine(std::string text) {
    for (char& c : text) {
        // Keeps a multi-line message on one line, so askedFile holds one line per alert.
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

}  // namespace

int ScriptedAlerts::ask(const AlertRequest& request) {
    const std::lock_guard lock(mutex_);
    // The turn advances on every call, even without an answers file, so line n always answers the
    // n-th alert.
    const size_t turn = asked_++;
    std::ofstream(askedFile_, std::ios::app) << oneLine(request.message) << '\n';
    const int cancel = cancelButtonIndex(request).value_or(-1);
    const auto answers = readWholeFile(answersFile_);
    if (!answers) return cancel;
    const auto line = lineAt(*answers, turn);
    if (!line) return cancel;
    return buttonIndex(*line, request.buttons.size()).value_or(cancel);
}

}  // namespace qb
