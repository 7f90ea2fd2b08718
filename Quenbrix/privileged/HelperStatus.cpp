/*
 * Works out which helper this copy of the app ships and what state systemd has it in.
 * currentHelperInstallation gathers the paths, the running user and the helper program.
 * probeHelperStatus first requires every shipped file. It then runs systemctl show on the socket
 * unit and hands the output to parseSocketUnitState, which maps LoadState and UnitFileState onto
 * the helper_status codes.
 */
#include "privileged/HelperStatus.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/Self.h"
#include "shared/HelperPaths.h"
#include "shared/QBHelperProtocol.h"

namespace qb {
namespace {

// stat follows symlinks, so a link to a regular file counts; an empty path is refused before any
// system call.
bool isFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Returns the value of the first line that starts with exactly name followed by '=', with a
// trailing CR dropped, so "LoadStateX=..." does not match LoadState. When the name is absent or
// its value is empty, the result is an empty view into output.
std::string_view propertyValue(std::string_view output, std::string_view name) {
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        auto line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > name.size() && line.substr(0, name.size()) == name &&
            line[name.size()] == '=') {
            return line.substr(name.size() + 1);
        }
        start = end + 1;
    }
    return {};
}

}  // namespace

std::string statusLabel(int status) {
    switch (status) {
        case helper_status::kNotRegistered:
            return "Not installed";
        case helper_status::kEnabled:
            return "Active";
        case helper_status::kRequiresApproval:
            return "Waiting for your approval";
        case helper_status::kNotFound:
            return "Not available in this build";
        default:
            // Any other number, say 7, reads "Unknown (7)".
            return "Unknown (" + std::to_string(status) + ")";
    }
}

std::vector<std::string> socketStateQuery() {
    return {"show", "--property=LoadState,UnitFileState", protocol::kSocketUnit};
}

// "LoadState=loaded" with "UnitFileState=disabled" gives kRequiresApproval. "LoadState=not-found",
// or no LoadState line at all, gives kNotRegistered. enabled-runtime counts the same as enabled.
int parseSocketUnitState(std::string_view output) {
    const auto load = propertyValue(output, "LoadState");
    const auto file = propertyValue(output, "UnitFileState");
    if (load.empty() || load == "not-found") return helper_status::kNotRegistered;
    if (file == "enabled" || file == "enabled-runtime") return helper_status::kEnabled;
    return helper_status::kRequiresApproval;
}

HelperInstallation currentHelperInstallation(const std::string& resources) {
    HelperInstallation installation;
    installation.appProgram = ownExecutablePath();
    installation.installedApp = paths::kInstalledApp;
    // With no resources folder both paths stay empty, and probeHelperStatus then answers kNotFound
    // because the policy file check fails.
    installation.unitsFolder = resources.empty() ? std::string() : resources + "/systemd";
    installation.policyFile =
        resources.empty() ? std::string() : resources + "/polkit/org.quenbrix.helper.policy";
    installation.userId = ::getuid();
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // If the lookup fails, userName stays empty.
    if (::getpwuid_r(installation.userId, &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found && found->pw_name) {
        installation.userName = found->pw_name;
    }
    const auto folder = installation.appProgram.substr(0, installation.appProgram.rfind('/'));
    // The installed helper wins over one built beside the app; if neither is a regular file,
    // helperProgram stays empty.
    for (const std::string& candidate :
         {std::string(paths::kInstalledHelper), folder + "/QuenbrixHelper"}) {
        if (isFile(candidate)) {
            installation.helperProgram = candidate;
            break;
        }
    }
    return installation;
}

int probeHelperStatus(ToolRunner& tools, const HelperInstallation& installation) {
    const bool shipped = isFile(installation.helperProgram) &&
                         isFile(installation.unitsFolder + "/" + protocol::kSocketUnit) &&
                         isFile(installation.unitsFolder + "/" + protocol::kServiceUnit) &&
                         isFile(installation.policyFile);
    if (!shipped) return helper_status::kNotFound;
    const auto result = tools.runTool(kSystemctl, socketStateQuery());
    // Getting no result from systemctl is kNotFound; a result with any output goes on to be
    // parsed.
    if (!result) return helper_status::kNotFound;  // no systemd to run it
    return parseSocketUnitState(result->out);
}

}  // namespace qb
