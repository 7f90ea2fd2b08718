#pragma once

#include <functional>
#include <memory>

#include "diskmap/Compression.h"
#include "shell/PageBridge.h"

namespace qb {

// What the disk map takes from outside besides the Services: the real file
// system and an unhindered walk, unless a test or the harness says otherwise.
struct DiskmapSeams {
    std::shared_ptr<FileSystemProbe> fileSystem = std::make_shared<StatfsProbe>();
    // Called after each folder a measuring walk counts (see WalkProgress).
    std::function<void()> walkPace;
};

void registerDiskmapActions(PageBridge& bridge);
// The same with the seams given (tests and the bridge harness).
void registerDiskmapActionsWith(PageBridge& bridge, DiskmapSeams seams);

}  // namespace qb
