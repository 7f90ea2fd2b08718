#include "QuenbrixHelper/Authority.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace qb::helperd {

std::optional<std::uint64_t> processStartTime(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    // A caller that exits now fails the read with ESRCH: copying through
    // rdbuf() turns that into an empty text, where an istreambuf_iterator
    // would throw out of the worker.
    std::ostringstream content;
    content << file.rdbuf();
    const std::string text = content.str();
    // The command name in parentheses may hold spaces and ")"; the fields
    // start after the last ")". The state is field 3, the start time field 22.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field)) return std::nullopt;
    }
    char* end = nullptr;
    const auto value = std::strtoull(field.c_str(), &end, 10);
    if (field.empty() || *end != '\0') return std::nullopt;
    return value;
}

bool pidfdNames(int pidfd, pid_t pid) {
    std::ifstream fdinfo("/proc/self/fdinfo/" + std::to_string(pidfd));
    std::string line;
    while (std::getline(fdinfo, line)) {
        if (line.rfind("Pid:", 0) == 0) return std::strtol(line.c_str() + 4, nullptr, 10) == pid;
    }
    return false;
}

}  // namespace qb::helperd
