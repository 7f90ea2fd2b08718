#pragma once

// What both programs must agree on about DKMS modules: which names and
// versions may ever reach a removal, and how `dkms status` is read. The app
// lists and offers; the daemon checks the same way before it removes.

#include <string>
#include <string_view>
#include <vector>

namespace qb::dkms {

// [A-Za-z0-9][A-Za-z0-9_.+-]{0,63}, the whole text.
bool isModuleName(std::string_view name);
// [A-Za-z0-9][A-Za-z0-9_.+~-]{0,63}, the whole text.
bool isModuleVersion(std::string_view version);

// One kernel a module was built or installed for; an "added" module has none.
struct Build {
    std::string kernel;  // "" for a module that is only added
    std::string arch;
    std::string state;  // "added", "built", "installed", …
};

struct Module {
    std::string name;
    std::string version;
    std::vector<Build> builds;  // in the tool's order
};

// Reads `dkms status` in both of its line forms, "name/ver, kernel, arch: state"
// (and "name/ver: added") and the older "name, ver, kernel, arch: state".
// Lines of any other shape, and names or versions outside the rules above,
// are skipped. One entry per name and version, in first-seen order.
std::vector<Module> parseStatus(std::string_view text);

// The source folder DKMS builds a module from: "/usr/src/<name>-<version>".
std::string sourceFolder(std::string_view name, std::string_view version);

// The kernel modules a DKMS package builds, read from its dkms.conf: every
// BUILT_MODULE_NAME[i] value (quoted or not; $PACKAGE_NAME and ${PACKAGE_NAME}
// stand for the package) that is a valid name, once each, in file order. A
// package may name its modules differently from itself, or build several;
// a dkms.conf that names none builds one module named after the package.
std::vector<std::string> builtModules(std::string_view dkmsConf, std::string_view packageName);

// Whether `modules` holds exactly this name and version.
bool lists(const std::vector<Module>& modules, std::string_view name, std::string_view version);

}  // namespace qb::dkms
