/*
 * Checks how the uninstaller chooses name keys for an app and finds its leftover data in a home.
 * acceptableKey screens single keys, and lookupKeys lowercases an app's names and drops any that
 * another listed app also answers to. appData searches the allowed folders that productDataRoots
 * lays out under a temporary home. allowedDataPath decides whether a single path lies inside those
 * folders.
 */
#include <gmock/gmock.h>

#include "support/TempDir.h"
#include "uninstaller/DataLookup.h"

namespace qb::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(LookupKeys, DropHostileShortAndGenericKeys) {
    // Rejected here: names made only of dots, anything with a slash or a NUL, a two-letter name,
    // two-piece dotted prefixes, and common folder or tool names that many apps share.
    const std::vector<std::pair<std::string, bool>> cases{{"firefox", true},
                                                          {"org.mozilla.firefox", true},
                                                          {"My Editor 2.0", true},
                                                          {"..", false},
                                                          {".", false},
                                                          {"...", false},
                                                          {"a/b", false},
                                                          {"../../.config", false},
                                                          {"ab", false},
                                                          {"org.gnome", false},
                                                          {"com.vendor", false},
                                                          {"gnome", false},
                                                          {"Applications", false},
                                                          {"Trash", false},
                                                          {"dconf", false},
                                                          {"keyrings", false},
                                                          {"autostart", false},
                                                          {"systemd", false},
                                                          {"python3", false},
                                                          {std::string("ab\0cd", 5), false}};
    for (const auto& [key, ok] : cases) EXPECT_EQ(acceptableKey(key), ok) << key;
}

TEST(LookupKeys, LeaveOutKeysAnotherAppAnswersTo) {
    AppInfo editor;
    editor.path = "/a/editor.desktop";
    editor.bundleID = "org.example.Editor";
    editor.program = "editor";
    editor.name = "Editor";
    editor.source = "local";
    AppInfo pro = editor;
    pro.path = "/a/editor-pro.desktop";
    pro.bundleID = "org.example.EditorPro";
    pro.name = "Editor Pro";
    // The second app copies editor's program, so "editor" (from both program and name) is dropped
    // once both are listed. The lowercased bundle IDs differ, so that key stays.
    EXPECT_THAT(lookupKeys(editor, {editor, pro}), ElementsAre("org.example.editor"));
    EXPECT_THAT(lookupKeys(editor, {editor}), ElementsAre("org.example.editor", "editor"));
}

class AppDataLookup : public ::testing::Test {
  protected:
    // productDataRoots takes the temporary folder as the home, so every allowed folder lies under
    // dir.
    AppDataLookup() : roots(productDataRoots(dir.path())) {
        app.path = "/x/code.desktop";
        app.bundleID = "code";
        app.program = "code";
        app.name = "Code";
        app.source = "local";
    }
    TempDir dir;
    DataRoots roots;
    AppInfo app;
};

TEST_F(AppDataLookup, FindsWholeFolderNamesIgnoringCaseInTheAllowedFolders) {
    dir.makeFolder(".config/Code");
    dir.write(".config/coderc", "x");
    dir.makeFolder(".cache/code");
    dir.makeFolder(".local/share/code");
    dir.makeFolder(".local/state/code");
    dir.makeFolder(".var/app/code");
    dir.makeFolder("snap/code");
    dir.write(".config/autostart/code.desktop", "x");
    dir.write(".config/autostart/codeblocks.desktop", "x");  // another app's
    dir.write(".config/systemd/user/code-sync.service", "x");
    dir.makeFolder(".config/code-oss");  // not a whole-name match
    dir.symlink(".cache/CODE", "/etc");  // judged by its own path: offered as a link
    const auto found = appData(app, {app}, roots);
    // The expected list also fixes appData's order: .local/share, .cache (CODE before code),
    // .config, .var/app, snap, .local/state, then autostart and systemd user files. Prefix-only
    // matches such as code-oss and codeblocks.desktop are left out.
    EXPECT_THAT(found,
                ElementsAre(dir / ".local/share/code", dir / ".cache/CODE", dir / ".cache/code",
                            dir / ".config/Code", dir / ".config/coderc", dir / ".var/app/code",
                            dir / "snap/code", dir / ".local/state/code",
                            dir / ".config/autostart/code.desktop",
                            dir / ".config/systemd/user/code-sync.service"));
}

TEST_F(AppDataLookup, HostileNamesNeverReachTheAllowedFoldersThemselves) {
    dir.makeFolder(".config/applications");
    dir.makeFolder(".local/share/applications");
    dir.makeFolder(".local/share/Trash");
    dir.makeFolder(".config/dconf");
    for (const std::string hostile :
         {"..", "applications", "Trash", "dconf", "org.gnome", "x/..", "."}) {
        // Each hostile value is set as bundle ID, program and name together, so no key survives,
        // even though folders with some of these names exist.
        app.bundleID = app.program = app.name = hostile;
        EXPECT_THAT(appData(app, {app}, roots), IsEmpty()) << hostile;
    }
    // Rejected below: an allowed folder itself, written plain, with a trailing slash or with ..,
    // paths that climb out with .., and home folders not on the list. Inside autostart a .desktop
    // file passes while a .sh file does not.
    EXPECT_FALSE(allowedDataPath(dir / ".config", roots));
    EXPECT_FALSE(allowedDataPath(dir / ".config/", roots));
    EXPECT_FALSE(allowedDataPath(dir / ".config/..", roots));
    EXPECT_FALSE(allowedDataPath(dir / ".config/autostart", roots));
    EXPECT_FALSE(allowedDataPath(dir / ".local/share/flatpak", roots));
    EXPECT_FALSE(allowedDataPath(dir / ".config/x/../../.ssh", roots));
    EXPECT_FALSE(allowedDataPath(dir / ".ssh", roots));
    EXPECT_TRUE(allowedDataPath(dir / ".config/code", roots));
    EXPECT_TRUE(allowedDataPath(dir / ".config/autostart/code.desktop", roots));
    EXPECT_FALSE(allowedDataPath(dir / ".config/autostart/code.sh", roots));
}

}  // namespace
}  // namespace qb::test
