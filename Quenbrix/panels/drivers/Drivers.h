#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ToolRunner.h"
#include "shared/Dkms.h"

namespace qb {

// One line of /proc/modules, with what /sys/module and modinfo add for the
// modules that did not come with the kernel.
struct LoadedModule {
    std::string name;
    std::string taint;    // the kernel's flags, e.g. "OE"; "" for an untainted module
    std::string state;    // "Live", "Loading", "Unloading"
    int users = 0;        // the kernel's reference count
    std::string version;  // /sys/module/<m>/version, third-party modules only
    std::string signer;   // `modinfo -F signer`, third-party modules only
};

// O out-of-tree, P proprietary, E unsigned: any of them makes a module third-party.
bool isThirdParty(const LoadedModule& module);
// The flags in words: "out-of-tree, proprietary, unsigned".
std::string taintWords(std::string_view taint);

struct DkmsEntry {
    dkms::Module module;
    std::string owner;                      // the package owning /usr/src/<name>-<version>, or ""
    std::vector<std::string> builtModules;  // the kernel modules it builds (its dkms.conf)
};

struct DriverInventory {
    std::string kernelRelease;         // "" when unreadable
    std::vector<LoadedModule> loaded;  // in /proc/modules order
    std::vector<DkmsEntry> dkms;       // in `dkms status` order
    // `dkms status` ran and exited 0 in time; without it, an absent module
    // proves nothing.
    bool dkmsListed = false;
};

// Where the audit looks: files below `root`, tools by these paths.
struct DriverTools {
    std::string dkms;
    std::string modinfo;
    std::string modprobe;
    std::string dpkgQuery;
};
DriverTools driverToolsBelow(const std::string& root);

struct DriverEnvironment {
    std::string root = "/";
    ToolRunner& tools;
    DriverTools paths = driverToolsBelow("/");
};

// /proc/modules: "name size users deps state address [(flags)]" per line.
std::vector<LoadedModule> parseProcModules(std::string_view text);
// `modinfo -F signer`: the first line, or "" when there is none.
std::string parseModinfoField(std::string_view output);
// `dpkg-query -S <path>`: the package(s) of the line "pkg[, pkg…]: <path>".
std::string parseDpkgOwner(std::string_view output, std::string_view path);

DriverInventory scanDrivers(const DriverEnvironment& environment);

// The DKMS entry with exactly this name and version.
const DkmsEntry* findDkms(const DriverInventory& inventory, std::string_view name,
                          std::string_view version);
// "-" and "_" are the same in a module name to the kernel.
bool sameModuleName(std::string_view a, std::string_view b);
// Whether a module of this name is loaded.
bool isLoaded(const DriverInventory& inventory, std::string_view name);
// Whether the entry is installed for the kernel that is running now.
bool installedForRunningKernel(const DkmsEntry& entry, std::string_view kernelRelease);

// The administrator command line for one removal: dkms remove for every
// kernel, then unloading the modules it built (never forced). Each word is quoted.
std::string dkmsRemovalCommand(const DriverTools& tools, const DkmsEntry& entry);

}  // namespace qb
