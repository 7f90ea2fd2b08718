/*
 * Tests the removal-safety helpers against fixed tables and a real temporary home. safetyLevel
 * sorts a path into protected, safe or review by its first matching rule; standardPath and the
 * path-piece helpers work on the text alone. screenForRemoval checks paths on disk, following
 * links, and splits them into allowed and refused with a reason. skippedNote turns the refusals
 * into the text shown to the user. ScreenTest builds real files and symlinks before screening,
 * because existence and link targets are read from disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diskmap/Safety.h"
#include "support/TempDir.h"

namespace qb {
namespace {

using test::TempDir;

// Rows are checked in order. Matching ignores ASCII case (Foo.APP, /SYSTEM). Bundle and system
// rules come before the cache and log rules, so /x/Caches.app and /usr/local/share/Caches stay
// protected. The system rule is anchored at the root, so /x/System/foo is only review. A name that
// is all extension, such as .log, has no extension. Names that are not UTF-8 are folded in ASCII
// only.
TEST(SafetyLevel, FirstMatchingRuleDecides) {
    const struct {
        const char* path;
        const char* level;
    } cases[] = {
        {"/Users/me/Pictures/Photos Library.photoslibrary", "protected"},
        {"/Users/me/Pictures/Old.PhotosLibrary", "protected"},
        {"/Applications/Foo.app", "protected"},
        {"/opt/Foo.APP", "protected"},
        {"/x/Thing.framework", "protected"},
        {"/x/Caches.app", "protected"},  // a bundle stays protected even when its name says cache
        {"/x/My Photos Library", "protected"},
        {"/System/Library/Fonts", "protected"},
        {"/SYSTEM/anything", "protected"},
        {"/system/", "protected"},
        {"/x/Caches", "safe"},
        {"/x/cache.db", "safe"},
        {"/x/browser-CACHE", "safe"},
        {"/x/DerivedData", "safe"},
        {"/x/node_modules", "safe"},
        {"/x/Node_Modules", "safe"},
        {"/x/.Trash", "safe"},
        {"/x/run.log", "safe"},
        {"/x/a.TMP", "safe"},
        {"/x/blob.cache", "safe"},
        {"/x/.log", "review"},  // a leading dot is no extension
        {"/x/node_modules.bak", "review"},
        {"/x/report.pdf", "review"},
        {"/x/app", "review"},
        {"/x/Foo.app/Contents/Info.plist", "review"},
        {"/x/System/foo", "review"},
        {"/", "protected"},  // the root and the system's own places
        {"//", "protected"},
        {"/usr", "protected"},
        {"/usr/bin/node", "protected"},
        {"/usr/local/share/Caches", "protected"},  // before the cache rule
        {"/etc", "protected"},
        {"/boot/vmlinuz", "protected"},
        {"/proc", "protected"},
        {"/sys/kernel", "protected"},
        {"/dev/null", "protected"},
        {"/run/user/1000", "protected"},
        {"/var/lib", "protected"},
        {"/var/lib/dpkg", "protected"},
        {"/lib64/ld.so", "protected"},
        {"/libx32", "protected"},
        {"/bin", "protected"},
        {"/sbin/init", "protected"},
        {"/home/me/usr", "review"},
        {"/var/library", "review"},
        {"/var/log", "review"},
        {"/usrx", "review"},
        {"/opt/lib", "review"},
        {"", "review"},
        {"/x/Thing.framewor\xE2\x84\xAA", "protected"},  // KELVIN SIGN lower-cases to k
        {"/x/\xFF\xFE.APP", "protected"},                // not UTF-8: ASCII folding
        {"/x/caf\xE9", "review"},
    };
    // The path is streamed into the failure message so a failing row can be told apart from the
    // others.
    for (const auto& c : cases) {
        EXPECT_EQ(safetyLevel(c.path), c.level) << c.path;
    }
}

// Only absolute paths have a standard form: relative, empty, ./ and ~ inputs give "". Repeated
// slashes, a trailing slash and "." are dropped. ".." pops one component but never climbs above
// the root, so /a/../../etc becomes /etc.
TEST(StandardPath, LexicalNormalisation) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/", "/"},           {"//", "/"},
        {"/a/b/", "/a/b"},    {"/a//b///c", "/a/b/c"},
        {"/a/./b/.", "/a/b"}, {"/a/b/../c", "/a/c"},
        {"/../..", "/"},      {"/a/../../etc", "/etc"},
        {"relative/x", ""},   {"", ""},
        {"./x", ""},          {"~/x", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(standardPath(c.in), c.out) << c.in;
}

// A trailing slash is ignored, the root stays "/", and a string with no slash comes back whole.
// The extension is the text after the last dot. A name whose only dot is the leading one, like
// .Trash, has none, while .bashrc.bak gives bak.
TEST(PathPieces, LastComponentAndExtension) {
    EXPECT_EQ(lastComponent("/a/b.txt"), "b.txt");
    EXPECT_EQ(lastComponent("/a/b/"), "b");
    EXPECT_EQ(lastComponent("/"), "/");
    EXPECT_EQ(lastComponent("name"), "name");
    EXPECT_EQ(pathExtension("/a/b.tar.gz"), "gz");
    EXPECT_EQ(pathExtension("/a/.Trash"), "");
    EXPECT_EQ(pathExtension("/a/notes"), "");
    EXPECT_EQ(pathExtension("/a/.bashrc.bak"), "bak");
}

// Fixture with a real home under a temporary folder, since screening stats each path and follows
// links on disk.
class ScreenTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::string home = dir.makeFolder("home/me");

    // Screens a single path and checks that it ends up in exactly one of the two lists. Returns
    // the refusal reason, or "allowed". A refused path must come back exactly as it was given.
    std::string screenOne(const std::string& path, bool checkOwner = true) {
        const auto result = screenForRemoval({path}, checkOwner, home);
        EXPECT_EQ(result.allowed.size() + result.refused.size(), 1u) << path;
        if (!result.refused.empty()) {
            EXPECT_EQ(result.refused[0].path, path);
            return result.refused[0].reason;
        }
        return "allowed";
    }
};

// stat follows symlinks and fails for missing paths. Used to run system-folder rows only on
// machines that have them.
bool exists(const char* path) {
    struct stat info {};
    return ::stat(path, &info) == 0;
}

TEST_F(ScreenTest, TableOfPathsAndRefusals) {
    dir.write("home/me/notes.txt", "x");
    dir.makeFolder("home/me/Library/Caches/app");
    dir.makeFolder("home/me/Pictures/Photos Library.photoslibrary");
    dir.makeFolder("home/me/Apps/Foo.app/Contents");
    dir.makeFolder("home/me/Apps/Bar.framework");
    dir.makeFolder("home/me/My Photos Library");
    dir.write("home/me/\xFF\xFE.APP", "x");
    dir.write("home/me/caf\xE9", "x");
    // The links lead to system places, to the home itself, to a bundle and to a plain file. There
    // is also a dangling link and a link to "." so that Apps/self/Foo.app reaches the bundle by
    // another route.
    dir.symlink("home/me/etc-link", "/etc");
    dir.symlink("home/me/usrlib-link", "/usr/lib");
    dir.symlink("home/me/env-link", "/usr/bin/env");
    dir.symlink("home/me/root-link", "/");
    dir.symlink("home/me/home-link", home);
    dir.symlink("home/me/app-link", home + "/Apps/Foo.app");
    dir.symlink("home/me/notes-link", home + "/notes.txt");
    dir.symlink("home/me/dangling", home + "/nothing-here");
    dir.symlink("home/me/Apps/self", ".");

    // Refusal checks apply in this order: existence, too high up, system prefix, then the map
    // level. Existence wins even for protected places, and relative paths count as missing. Links
    // are resolved first, so etc-link alone is too high up like /etc, while etc-link/passwd is a
    // system file. The level looks only at the last name of the resolved path, so Foo.app/Contents
    // is allowed.
    const struct {
        std::string path;
        std::string expect;
    } cases[] = {
        // Existence comes first, even for protected places.
        {home + "/missing", "no longer there"},
        {"/System/Library/Nothing-" + std::to_string(::getpid()), "no longer there"},
        {home + "/dangling", "no longer there"},
        {"", "no longer there"},
        {"notes.txt", "no longer there"},
        {"./notes.txt", "no longer there"},
        {"~/notes.txt", "no longer there"},
        // Too high up.
        {"/", "too high up to touch safely"},
        {"//", "too high up to touch safely"},
        {home, "too high up to touch safely"},
        {home + "/", "too high up to touch safely"},
        {home + "//", "too high up to touch safely"},
        {home + "/.", "too high up to touch safely"},
        {home + "/Library/..", "too high up to touch safely"},
        {"/usr", "too high up to touch safely"},
        {"/etc/", "too high up to touch safely"},
        {"/tmp", "too high up to touch safely"},
        {home + "/root-link", "too high up to touch safely"},
        {home + "/home-link", "too high up to touch safely"},
        // Protected prefixes: operating-system folders, this system's own included.
        {"/usr/lib/os-release", "protected by the system"},
        {"/usr/bin/env", "protected by the system"},
        {"/bin/sh", "protected by the system"},
        {"/etc/passwd", "protected by the system"},
        {"//etc//passwd", "protected by the system"},
        {"/etc/passwd/", "protected by the system"},
        {"/etc/./passwd", "protected by the system"},
        {home + "/../../../../../../../../etc/passwd", "protected by the system"},
        {"/proc/self/status", "protected by the system"},
        {"/dev/null", "protected by the system"},
        // Reached through links: refused like the protected place itself.
        {home + "/etc-link/passwd", "protected by the system"},
        {home + "/etc-link", "too high up to touch safely"},
        {home + "/env-link", "protected by the system"},
        {home + "/usrlib-link/os-release", "protected by the system"},
        {home + "/app-link", "marked protected in the map"},
        {home + "/Apps/self/Foo.app", "marked protected in the map"},
        {home + "/Apps/Foo.app/Contents", "allowed"},  // the level reads the last name only
        // Marked protected by the level.
        {home + "/Pictures/Photos Library.photoslibrary", "marked protected in the map"},
        {home + "/Apps/Foo.app", "marked protected in the map"},
        {home + "/Apps/Foo.app/", "marked protected in the map"},
        {home + "/Apps/Bar.framework", "marked protected in the map"},
        {home + "/My Photos Library", "marked protected in the map"},
        {home + "/\xFF\xFE.APP", "marked protected in the map"},
        // Allowed.
        {home + "/notes.txt", "allowed"},
        {home + "/notes-link", "allowed"},
        {home + "/usrlib-link", "protected by the system"},  // the link reaches /usr/lib
        {home + "/Library/Caches", "allowed"},
        {home + "/caf\xE9", "allowed"},
        {"/usr/lib", "protected by the system"},  // the system's own folders, themselves too
    };
    // Every row is screened with the owner check on. These paths are created by the test user, so
    // the owner check does not decide any row here.
    for (const auto& c : cases) {
        EXPECT_EQ(screenOne(c.path), c.expect) << c.path;
    }
    // A missing folder would be refused as "no longer there", so this row only runs where the
    // folder exists.
    if (exists("/var/lib/dpkg")) {
        EXPECT_EQ(screenOne("/var/lib/dpkg"), "protected by the system");
    }
    // Runs without the owner check, so the answer does not depend on who owns the folder on this
    // machine.
    if (exists("/usr/local/bin")) {
        // All of /usr is the system's, what the administrator added included.
        EXPECT_EQ(screenOne("/usr/local/bin", false), "protected by the system");
    }
}

// Allowed entries come back in standard form, and allowedAsGiven keeps the original text at the
// same index. Refusals keep the text as given. messy normalises to home/missing, which does not
// exist. Order and duplicates are kept: both given and file reach the same file and give two
// allowed entries.
TEST_F(ScreenTest, AllowedPathsComeBackInStandardFormRefusalsAsGiven) {
    const auto file = dir.write("home/me/a/b.txt", "x");
    const auto given = home + "//a/./b.txt/";
    const auto messy = home + "/a/../missing/";
    const auto result = screenForRemoval({given, messy, file}, true, home);
    ASSERT_EQ(result.allowed.size(), 2u);
    EXPECT_EQ(result.allowed[0], file);
    EXPECT_EQ(result.allowedAsGiven[0], given);
    EXPECT_EQ(result.allowed[1], file);
    ASSERT_EQ(result.refused.size(), 1u);
    EXPECT_EQ(result.refused[0].path, messy);
    EXPECT_EQ(result.refused[0].reason, "no longer there");
}

TEST_F(ScreenTest, EmptyInputGivesTwoEmptyLists) {
    const auto result = screenForRemoval({}, true, home);
    EXPECT_TRUE(result.allowed.empty());
    EXPECT_TRUE(result.refused.empty());
}

// The file is given to nobody's uid when the test runs as root, and otherwise to root. A non-root
// lchown to root fails, so the test skips. lchown changes the file itself, not a link target.
TEST_F(ScreenTest, OwnerCheckRefusesAnotherUsersItemsOnlyWhenAsked) {
    const auto file = dir.write("home/me/theirs.txt", "x");
    const uid_t other = ::getuid() == 0 ? 65534 : 0;
    if (::lchown(file.c_str(), other, static_cast<gid_t>(-1)) != 0) {
        GTEST_SKIP() << "cannot give a file away here (not running as root)";
    }
    EXPECT_EQ(screenOne(file, true), "owned by another user — needs admin");
    EXPECT_EQ(screenOne(file, false), "allowed");
}

// An empty list gives "". Otherwise the note starts with two newlines and a heading, then one
// bullet per refusal with its last name and reason. At most six bullets are shown, followed by "…
// and N more" with N = count − 6: seven refusals give 1 more, nine give 3, and f7 never appears.
TEST(SkippedNote, HeadingBulletsAndCountLine) {
    EXPECT_EQ(skippedNote({}), "");
    EXPECT_EQ(skippedNote({{"/a/b/one.txt/", "no longer there"}}),
              "\n\nSkipped:\n• one.txt — no longer there");
    std::vector<RefusedPath> refused;
    for (int i = 1; i <= 9; ++i)
        refused.push_back({"/x/f" + std::to_string(i), "too high up to touch safely"});
    std::vector<RefusedPath> six(refused.begin(), refused.begin() + 6);
    const auto sixNote = skippedNote(six);
    EXPECT_EQ(sixNote.find("more"), std::string::npos);
    EXPECT_TRUE(sixNote.ends_with("• f6 — too high up to touch safely"));
    std::vector<RefusedPath> seven(refused.begin(), refused.begin() + 7);
    EXPECT_TRUE(skippedNote(seven).ends_with("• f6 — too high up to touch safely\n… and 1 more"));
    const auto nine = skippedNote(refused);
    EXPECT_TRUE(nine.starts_with("\n\nSkipped:\n• f1 — too high up to touch safely\n• f2 — "));
    EXPECT_TRUE(nine.ends_with("\n… and 3 more"));
    EXPECT_EQ(nine.find("f7"), std::string::npos);
}

}  // namespace
}  // namespace qb
