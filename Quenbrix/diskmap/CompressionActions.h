#pragma once

#include <memory>

#include "diskmap/Compression.h"
#include "shell/PageBridge.h"

namespace qb {

// "sysCompress" and "sysDecompress": file-system compression of the chosen
// items, on the file systems that have it.
void registerCompressionActions(PageBridge& bridge, std::shared_ptr<FileSystemProbe> fileSystem);

}  // namespace qb
