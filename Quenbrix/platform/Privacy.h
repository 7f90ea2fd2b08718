#pragma once

namespace qb {

// Whether the app may read every user file. Platforms without such a gate
// always grant it, so the page's access banner never shows there.
bool hasFullDiskAccess();

}  // namespace qb
