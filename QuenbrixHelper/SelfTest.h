#pragma once

#include <ostream>

namespace qb::helperd {

// The built-in checks of the validation rules, run by "--selftest". They build
// their own fixture tree in a fresh temporary folder and hand its roots in
// explicitly, so the verdicts depend neither on this machine's folders nor on
// the user running them (root included). Returns the process exit status.
int runSelfTest(std::ostream& out);

}  // namespace qb::helperd
