/*
 * Builds an inventory of kernel drivers by reading /proc and /sys below a chosen root and by
 * running dkms, modinfo and dpkg-query through the environment's tool runner. scanDrivers reads
 * the kernel release, parses /proc/modules into LoadedModule records, and fills in taint, version
 * and signer for the third-party ones. It then lists DKMS modules with their owning package and
 * the modules their dkms.conf builds. A tool result is used only when the tool exited 0 without
 * timing out; otherwise that field stays empty. The lookup helpers treat '-' and '_' in names
 * alike, and dkmsRemovalCommand turns one entry into a quoted shell line.
 */
#include "panels/drivers/Drivers.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/AdminShell.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "platform/ToolPaths.h"

namespace qb {
namespace {

using namespace std::chrono_literals;

// Returns a view into the caller's text, so the text must outlive the result; text that is all
// whitespace gives an empty view.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Splits on spaces, tabs and CR but not on newlines, because callers pass lines already split; "a
// b\t" gives ["a", "b"]. std::min turns an npos end into the line's size for the last word.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    while (true) {
        start = line.find_first_not_of(" \t\r", start);
        if (start == std::string_view::npos) break;
        const auto end = std::min(line.find_first_of(" \t\r", start), line.size());
        result.push_back(line.substr(start, end - start));
        start = end;
    }
    return result;
}

// Root "/" becomes "" so "/proc/modules" stays as it is instead of "//proc/modules"; any other
// root is prefixed unchanged, e.g. "/mnt" gives "/mnt/proc/modules".
std::string below(const std::string& root, const std::string& path) {
    return (root == "/" ? "" : root) + path;
}

// "foo-bar" becomes "foo_bar"; used only for comparing names.
std::string canonicalName(std::string_view name) {
    std::string result(name);
    std::replace(result.begin(), result.end(), '-', '_');
    return result;
}

// Joins the shell-quoted words with single spaces; an empty vector gives "".
std::string quoted(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words) {
        if (!line.empty()) line += ' ';
        line += shellQuote(word);
    }
    return line;
}

// Only kernel module names ever become a path or an argument.
bool isKernelName(std::string_view name) {
    // Allows 1 to 64 ASCII letters, digits, '_' or '-'. With no '/' or '.', "/sys/module/" + name
    // cannot leave that folder.
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

// The output cap is 1u << 20, i.e. 1,048,576.
ToolOptions limited(std::chrono::milliseconds limit) {
    ToolOptions options;
    options.timeLimit = limit;
    options.outputLimit = 1u << 20;
    return options;
}

// A taint from /proc/modules is kept; the sysfs taint file is read only when /proc gave none, and
// the third-party test runs after that fill-in. Version and signer are looked up only for
// third-party modules, and they stay empty when the file or modinfo fails.
void addThirdPartyDetails(const DriverEnvironment& environment, LoadedModule& module) {
    const auto folder = below(environment.root, "/sys/module/" + module.name);
    if (module.taint.empty()) {
        if (const auto taint = readWholeFile(folder + "/taint"))
            module.taint = std::string(trim(*taint));
    }
    if (!isThirdParty(module)) return;
    if (const auto version = readWholeFile(folder + "/version")) {
        module.version = std::string(trim(*version));
    }
    const auto signer = environment.tools.runTool(environment.paths.modinfo,
                                                  {"-F", "signer", module.name}, limited(10s));
    if (signer && signer->status == 0 && !signer->timedOut) {
        module.signer = parseModinfoField(signer->out);
    }
}

// Asks dpkg-query which package owns the DKMS source folder, within 15 s. A failed or timed-out
// query, or output with no matching line, gives "".
std::string ownerOf(const DriverEnvironment& environment, const dkms::Module& module) {
    const std::string source = dkms::sourceFolder(module.name, module.version);
    const auto found =
        environment.tools.runTool(environment.paths.dpkgQuery, {"-S", source}, limited(15s));
    if (!found || found->status != 0 || found->timedOut) return "";
    return parseDpkgOwner(found->out, source);
}

}  // namespace

// "OE" and "P" count as third-party; "" does not.
bool isThirdParty(const LoadedModule& module) {
    return module.taint.find_first_of("OPE") != std::string::npos;
}

// The words always follow the table's order, not the string's: "EO" gives "out-of-tree, unsigned".
// Other flags are ignored.
std::string taintWords(std::string_view taint) {
    static const std::pair<char, const char*> kWords[] = {
        {'O', "out-of-tree"}, {'P', "proprietary"}, {'E', "unsigned"}};
    std::string result;
    for (const auto& [flag, word] : kWords) {
        if (taint.find(flag) == std::string_view::npos) continue;
        if (!result.empty()) result += ", ";
        result += word;
    }
    return result;
}

// Each tool is the first executable found below root among its candidates, in order; dpkg-query
// has only one candidate.
DriverTools driverToolsBelow(const std::string& root) {
    return {firstExecutable(root, {"/usr/sbin/dkms", "/usr/bin/dkms", "/sbin/dkms"}),
            firstExecutable(root, {"/usr/sbin/modinfo", "/sbin/modinfo", "/usr/bin/modinfo"}),
            firstExecutable(root, {"/usr/sbin/modprobe", "/sbin/modprobe", "/usr/bin/modprobe"}),
            firstExecutable(root, {"/usr/bin/dpkg-query"})};
}

// A line is kept only with at least 6 fields, a valid name and a numeric use count (field 2);
// field 4 is the state, and an optional seventh field "(OE)" gives the taint "OE". For example,
// "foo 16384 2 - Live 0x0 (OE)" gives users 2, state "Live", taint "OE".
std::vector<LoadedModule> parseProcModules(std::string_view text) {
    std::vector<LoadedModule> modules;
    for (const auto line : splitLines(text)) {
        const auto fields = words(line);
        if (fields.size() < 6 || !isKernelName(fields[0])) continue;
        LoadedModule module;
        module.name = std::string(fields[0]);
        try {
            module.users = std::stoi(std::string(fields[2]));
        } catch (...) {
            continue;
        }
        module.state = std::string(fields[4]);
        if (fields.size() > 6) {
            const auto flags = fields[6];
            if (flags.size() >= 2 && flags.front() == '(' && flags.back() == ')') {
                module.taint = std::string(flags.substr(1, flags.size() - 2));
            }
        }
        modules.push_back(std::move(module));
    }
    return modules;
}

// Returns the first line, trimmed.
std::string parseModinfoField(std::string_view output) {
    const auto all = splitLines(output);
    return all.empty() ? "" : std::string(trim(all.front()));
}

// For path "/usr/src/foo-1.0", the line "foo-dkms: /usr/src/foo-1.0" gives "foo-dkms", and "a, b:
// /usr/src/foo-1.0" gives "a, b". The line must be longer than the suffix, so an empty package
// name is never returned.
std::string parseDpkgOwner(std::string_view output, std::string_view path) {
    const std::string suffix = ": " + std::string(path);
    for (const auto raw : splitLines(output)) {
        const auto line = trim(raw);
        // "diversion by …" and "local diversion …" lines say nothing about ownership.
        if (line.rfind("diversion by ", 0) == 0 || line.rfind("local diversion", 0) == 0) continue;
        if (line.size() > suffix.size() &&
            line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return std::string(line.substr(0, line.size() - suffix.size()));
        }
    }
    return "";
}

// Each part fails on its own: no osrelease leaves kernelRelease "", no /proc/modules leaves loaded
// empty, and a failed `dkms status` (30 s limit) leaves dkms empty with dkmsListed false. A
// missing dkms.conf is parsed as "".
DriverInventory scanDrivers(const DriverEnvironment& environment) {
    DriverInventory inventory;
    if (const auto release = readWholeFile(below(environment.root, "/proc/sys/kernel/osrelease"))) {
        inventory.kernelRelease = std::string(trim(*release));
    }
    if (const auto modules = readWholeFile(below(environment.root, "/proc/modules"))) {
        inventory.loaded = parseProcModules(*modules);
        for (auto& module : inventory.loaded) addThirdPartyDetails(environment, module);
    }
    const auto status = environment.tools.runTool(environment.paths.dkms, {"status"}, limited(30s));
    if (status && status->status == 0 && !status->timedOut) {
        inventory.dkmsListed = true;
        for (auto& module : dkms::parseStatus(status->out)) {
            auto owner = ownerOf(environment, module);
            const auto conf = readWholeFile(below(
                environment.root, dkms::sourceFolder(module.name, module.version) + "/dkms.conf"));
            auto built = dkms::builtModules(conf.value_or(""), module.name);
            inventory.dkms.push_back({std::move(module), std::move(owner), std::move(built)});
        }
    }
    return inventory;
}

// Matches name and version exactly, with no '-'/'_' folding. The pointer points into
// inventory.dkms, so it is valid only while the inventory lives unchanged.
const DkmsEntry* findDkms(const DriverInventory& inventory, std::string_view name,
                          std::string_view version) {
    const auto found =
        std::find_if(inventory.dkms.begin(), inventory.dkms.end(), [&](const DkmsEntry& entry) {
            return entry.module.name == name && entry.module.version == version;
        });
    return found == inventory.dkms.end() ? nullptr : &*found;
}

bool sameModuleName(std::string_view a, std::string_view b) {
    return canonicalName(a) == canonicalName(b);
}

bool isLoaded(const DriverInventory& inventory, std::string_view name) {
    return std::any_of(
        inventory.loaded.begin(), inventory.loaded.end(),
        [&](const LoadedModule& module) { return sameModuleName(module.name, name); });
}

// An empty kernelRelease lets any "installed" build count.
bool installedForRunningKernel(const DkmsEntry& entry, std::string_view kernelRelease) {
    return std::any_of(entry.module.builds.begin(), entry.module.builds.end(),
                       [&](const dkms::Build& build) {
                           return build.state == "installed" &&
                                  (kernelRelease.empty() || build.kernel == kernelRelease);
                       });
}

// For example, "dkms remove -m foo -v 1.0 --all && modprobe -r foo_a foo_b", with each word
// quoted. The && means the unload runs only after the dkms removal succeeds.
std::string dkmsRemovalCommand(const DriverTools& tools, const DkmsEntry& entry) {
    std::vector<std::string> unload{tools.modprobe, "-r"};
    unload.insert(unload.end(), entry.builtModules.begin(), entry.builtModules.end());
    return quoted({tools.dkms, "remove", "-m", entry.module.name, "-v", entry.module.version,
                   "--all"}) +
           " && " + quoted(unload);
}

}  // namespace qb
