#include <gmock/gmock.h>
#include <sys/stat.h>

#include "diskmap/Capabilities.h"
#include "support/TempDir.h"
#include "tidy/Files.h"

namespace qb::test {
namespace {

using ::testing::UnorderedElementsAre;

// A folder the user may not read, deep in the tree: the walk lists it, skips
// what is inside it, and goes on with everything else.
TEST(Walk, PermissionDeniedDeepInsideIsSkippedNotFatal) {
    TempDir dir;
    dir.write("a/b/c/locked/secret", "x");
    dir.write("a/b/c/open/visible", "x");
    dir.write("a/z/after", "x");
    const auto locked = dir / "a/b/c/locked";
    ::chmod(locked.c_str(), 0);
    std::vector<std::string> seen;
    {
        WithoutPermissionOverride asUser;
        if (!asUser.effective(locked.c_str())) GTEST_SKIP() << "cannot drop root's reach here";
        tidyfs::walk(dir / "a", [&](const std::string& path, bool) {
            seen.push_back(path.substr(dir.path().size() + 1));
        });
    }
    ::chmod(locked.c_str(), 0700);
    EXPECT_THAT(seen, UnorderedElementsAre("a/b", "a/z", "a/b/c", "a/z/after", "a/b/c/locked",
                                           "a/b/c/open", "a/b/c/open/visible"));
}

}  // namespace
}  // namespace qb::test
