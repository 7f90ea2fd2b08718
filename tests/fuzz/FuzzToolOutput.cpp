// Fuzz target: any bytes as what the tools and kernel files of the drivers,
// security, updates, volumes and uninstaller screens, the language cleanup and
// the helper's status print. The first byte
// is the exit status, the rest the output (and standard error). Every parser must cope; a few
// promises are checked on the way.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "panels/drivers/Drivers.h"
#include "panels/security/Security.h"
#include "panels/updates/Brew.h"
#include "panels/updates/SystemUpdates.h"
#include "privileged/HelperStatus.h"
#include "shared/Dkms.h"
#include "tidy/Languages.h"
#include "uninstaller/Inventory.h"
#include "uninstaller/Removal.h"
#include "uninstaller/RunningApps.h"
#include "volumes/Inventory.h"

namespace {

using namespace qb;

// A tool that was killed at its limit told us nothing: never on, never off.
void mustBeUnknown(const SecurityLine& line) {
    if (line.state != Protection::unknown) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const ToolResult result{data[0], std::string(text), std::string(text), false};
    ToolResult killed = result;
    killed.timedOut = true;

    for (const auto& module : parseProcModules(text)) {
        isThirdParty(module);
        taintWords(module.taint);
    }
    parseModinfoField(text);
    parseDpkgOwner(text, "/usr/src/acme-1.0");
    // Only names and versions a removal may ever be asked for get through.
    const auto modules = dkms::parseStatus(text);
    for (const auto& module : modules) {
        if (!dkms::isModuleName(module.name) || !dkms::isModuleVersion(module.version) ||
            !dkms::lists(modules, module.name, module.version)) {
            std::abort();
        }
    }

    // Only valid names ever reach modprobe.
    for (const auto& name : dkms::builtModules(text, "acme")) {
        if (!dkms::isModuleName(name)) std::abort();
    }

    updates::parseAptUpgradable(text);
    updates::parseFlatpakUpdates(text, "user");
    updates::parseSnapRefreshList(text);
    updates::parseFwupdUpdates(text);
    updates::parseBrewOutdated(text);
    updates::parseListVersions(text);
    updates::decodeRecord(text);
    updates::isPackageName(text);
    updates::isVersionText(text);

    volumes::parseLsblk(text);
    volumes::parseRootSource(text);
    volumes::parseKnameLines(text);
    parseSocketUnitState(text);
    parseLocaleList(text);
    parseDpkgOwners(result.out);
    parseDpkgVersions(result.out);
    parseSnapList(result.out);
    parseFlatpakInfo(result.out);
    parseFlatpakPs(result.out);
    parseAptSimulation(result);
    parseAptSimulation(killed);

    judgeDiskEncryption({{"/", result, result}, {"/home", result, toolNotRun()}});
    judgeFirewall({result, std::string(text), result, true});
    judgeFirewall({toolNotRun(), std::nullopt, toolNotRun(), data[0] % 2 == 0});
    judgeSecureBoot(result);
    judgeMandatoryAccess(result, result);
    judgeMandatoryAccess(toolNotRun(), result);
    judgeSecurityUpdates(result, true);
    judgeScreenLock(result);

    mustBeUnknown(judgeSecureBoot(killed));
    mustBeUnknown(judgeMandatoryAccess(killed, killed));
    mustBeUnknown(judgeSecurityUpdates(killed, true));
    mustBeUnknown(judgeScreenLock(killed));
    mustBeUnknown(judgeDiskEncryption({{"/", killed, toolNotRun()}}));
    return 0;
}
