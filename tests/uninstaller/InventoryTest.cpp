/*
 * Checks installedApps, which scans the desktop-entry folders and AppImage folder named in
 * InventoryRoots and returns one AppInfo per visible application, along with the parsers for
 * dpkg-query, snap and flatpak output. Each test writes files into a TempDir that the fixture's
 * roots point into, records the replies of the package tools on a FakeToolRunner, and then
 * inspects the returned list by display name. A tool call with no recording counts as an absent
 * tool, so the fields that tool would fill stay empty.
 */
#include <gmock/gmock.h>

#include "support/Fakes.h"
#include "support/TempDir.h"
#include "uninstaller/Inventory.h"

namespace qb::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Kind = InventoryRoots::Kind;

// Builds the smallest valid application entry: the group header, Type=Application and Name,
// followed by any extra key lines, each of which must already end in a newline; entry("Editor",
// "Exec=x\n") gives four lines.
std::string entry(const std::string& name, const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\n" + extra;
}

class Inventory : public ::testing::Test {
  protected:
    Inventory() {
        roots.home = dir.path();
        roots.appImages = dir / "home/Applications";
        // Each folder carries the Kind that sets the app's source and, as the second test shows,
        // which package tool is consulted; the user folder holds the copies that override system
        // entries with the same file name.
        roots.entries = {{dir / "usr/share/applications", Kind::system},
                         {dir / "var/lib/flatpak/exports/share/applications", Kind::flatpakSystem},
                         {dir / "snapd/desktop/applications", Kind::snap},
                         {dir / "home/.local/share/applications", Kind::user}};
    }
    // Linear search by display name that returns the first match, or nullptr when there is none;
    // the pointer points into the caller's vector and is valid only while that vector lives.
    const AppInfo* named(const std::vector<AppInfo>& apps, const std::string& name) {
        for (const auto& app : apps) {
            if (app.name == name) return &app;
        }
        return nullptr;
    }
    // Every path in roots lies under this folder, so each test works on a private tree.
    TempDir dir;
    InventoryRoots roots;
    // Has no recordings unless a test adds them, so by default every package tool looks absent.
    FakeToolRunner tools;
};

// Of the system entries, only editor and kde/viewer survive: NoDisplay, Type=Link, an unparsable
// file and quenbrix.desktop are all dropped, and the user's Hidden=true copy removes gone.desktop.
// In the AppImage folder, notes.txt is ignored while the lowercase .appimage suffix is still
// accepted.
TEST_F(Inventory, ReadsVisibleApplicationsAndLetsTheUserOverride) {
    dir.write("usr/share/applications/editor.desktop",
              entry("Editor", "Exec=/usr/bin/editor %F\n"));
    dir.write("usr/share/applications/hidden.desktop", entry("Hidden App", "NoDisplay=true\n"));
    dir.write("usr/share/applications/gone.desktop", entry("Gone App"));
    dir.write("usr/share/applications/link.desktop",
              "[Desktop Entry]\nType=Link\nName=Web\nURL=x\n");
    dir.write("usr/share/applications/broken.desktop", "not a key file [");
    dir.write("usr/share/applications/kde/viewer.desktop",
              entry("Viewer", "TryExec=viewer\nExec=viewer\n"));
    dir.write("usr/share/applications/quenbrix.desktop", entry("Quenbrix"));
    // The user's copy wins; a user's Hidden entry removes the system one.
    dir.write(
        "home/.local/share/applications/editor.desktop",
        entry("Editor (mine)", "Exec=env A=1 " + (dir / "home/Applications/Ed.AppImage") + "\n"));
    dir.write("home/.local/share/applications/gone.desktop", entry("Gone App", "Hidden=true\n"));
    dir.write("home/Applications/Ed.AppImage", "x");
    dir.write("home/Applications/Other-2.0.appimage", "x");
    dir.write("home/Applications/notes.txt", "x");

    const auto apps = installedApps(roots, tools);
    std::vector<std::string> names;
    for (const auto& app : apps) names.push_back(app.name);
    // Other-2.0 has no entry and is named after its file without the extension; the three names
    // come back in alphabetical order.
    EXPECT_THAT(names, ElementsAre("Editor (mine)", "Other-2.0", "Viewer"));

    const auto* editor = named(apps, "Editor (mine)");
    EXPECT_EQ(editor->desktopId, "editor.desktop");
    EXPECT_EQ(editor->bundleID, "editor");
    EXPECT_EQ(editor->source, "local");
    // The program is the AppImage's base name, found past the env prefix in Exec. The AppImage
    // joins the entry in files because it lies under roots.appImages.
    EXPECT_EQ(editor->program, "Ed.AppImage");
    EXPECT_THAT(editor->files, ElementsAre(dir / "home/.local/share/applications/editor.desktop",
                                           dir / "home/Applications/Ed.AppImage"));
    // An entry in a subfolder gets the folder name joined with a dash, so kde/viewer.desktop
    // becomes kde-viewer.desktop.
    EXPECT_EQ(named(apps, "Viewer")->desktopId, "kde-viewer.desktop");
    EXPECT_EQ(named(apps, "Viewer")->program, "viewer");
    EXPECT_THAT(named(apps, "Other-2.0")->files,
                ElementsAre(dir / "home/Applications/Other-2.0.appimage"));
}

// Apps installed by apt, flatpak and snap get their owner and version from the tools recorded
// below, while unowned items stay local with their files listed.
TEST_F(Inventory, AsksThePackageManagersForOwnersAndVersions) {
    const auto editor = dir.write("usr/share/applications/editor.desktop", entry("Editor"));
    const auto optApp = dir.write("usr/share/applications/tool.desktop",
                                  entry("Tool", "Exec=/opt/tool/bin/tool\n"));
    dir.write("var/lib/flatpak/exports/share/applications/org.example.Paint.desktop",
              entry("Paint",
                    "X-Flatpak=org.example.Paint\nExec=/usr/bin/flatpak run org.example.Paint\n"));
    dir.write("snapd/desktop/applications/chat_chat.desktop",
              entry("Chat", "X-SnapInstanceName=chat\n"));
    // The user's own launcher of a program a package put in /opt.
    const auto launcher = dir.write("home/.local/share/applications/browser.desktop",
                                    entry("Browser", "Exec=/opt/vendor/browser/browser %U\n"));
    // One dpkg-query -S call covers the system entries' paths plus, for each Exec under /opt, its
    // first folder below /opt (/opt/vendor/browser/browser gives /opt/vendor). The reply exits
    // with 1 because one path has no owner, and the owners it prints are still used.
    tools.record("/usr/bin/dpkg-query", {"-S", "--", "/opt/vendor", editor, optApp, "/opt/tool"},
                 {1, "editor-gtk: " + editor + "\nvendor-browser: /opt/vendor\n",
                  "dpkg-query: no path found matching pattern " + optApp + "\n"});
    // Versions are asked only for editor-gtk. vendor-browser owns just /opt/vendor, whose launcher
    // is a user entry that stays local.
    tools.record("/usr/bin/dpkg-query", {"-W", "-f=${Package}\t${Version}\n", "--", "editor-gtk"},
                 {0, "editor-gtk\t2.1-3\n", ""});
    // The --system flag follows from Kind::flatpakSystem; the Ref and Version lines of the reply
    // fill flatpakRef and version.
    tools.record(
        "/usr/bin/flatpak", {"info", "--system", "org.example.Paint"},
        {0,
         "\nPaint - Draw things\n\n          ID: org.example.Paint\n         Ref: "
         "app/org.example.Paint/x86_64/stable\n        Arch: x86_64\n      Branch: stable\n"
         "     Version: 4.2\nInstallation: system\n",
         ""});
    // The version comes from the chat row of the snap list table, under the header's Version
    // column.
    tools.record("/usr/bin/snap", {"list"},
                 {0,
                  "Name  Version  Rev  Tracking  Publisher  Notes\nchat  0.9.1  12  latest/stable  "
                  "someone  -\n",
                  ""});

    const auto apps = installedApps(roots, tools);
    const auto* apt = named(apps, "Editor");
    EXPECT_EQ(apt->source, "apt");
    EXPECT_EQ(apt->package, "editor-gtk");
    EXPECT_EQ(apt->version, "2.1-3");
    EXPECT_THAT(apt->files, IsEmpty());  // a package's files never go to the Trash
    const auto* local = named(apps, "Tool");
    EXPECT_EQ(local->source, "local");
    // The owner query found nothing for Tool, so it stays local, and its files are the entry plus
    // the /opt folder its Exec points into.
    EXPECT_THAT(local->files, ElementsAre(optApp, "/opt/tool"));
    // /opt/vendor is owned by a package, so only the user's launcher would go to the Trash.
    EXPECT_THAT(named(apps, "Browser")->files,
                ElementsAre(launcher));  // never the package's folder
    const auto* paint = named(apps, "Paint");
    EXPECT_EQ(paint->source, "flatpak");
    EXPECT_EQ(paint->bundleID, "org.example.Paint");
    EXPECT_EQ(paint->installation, "system");
    EXPECT_EQ(paint->flatpakRef, "app/org.example.Paint/x86_64/stable");
    EXPECT_EQ(paint->version, "4.2");
    const auto* chat = named(apps, "Chat");
    EXPECT_EQ(chat->source, "snap");
    EXPECT_EQ(chat->package, "chat");
    EXPECT_EQ(chat->version, "0.9.1");
}

// Without any tool replies, the apt entry falls back to local. The snap entry still gets its
// package name from the file name chat_chat.desktop, but no version.
TEST_F(Inventory, MissingPackageToolsLeaveVersionsEmptyAndNothingCrashes) {
    dir.write("usr/share/applications/editor.desktop", entry("Editor"));
    dir.write("snapd/desktop/applications/chat_chat.desktop", entry("Chat"));
    const auto apps = installedApps(roots, tools);  // no recordings: every tool is absent
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(named(apps, "Editor")->source, "local");
    EXPECT_EQ(named(apps, "Chat")->package, "chat");
    EXPECT_EQ(named(apps, "Chat")->version, "");
}

// Owner lines are split at the first colon followed by a space, so libc6:amd64 keeps its
// architecture suffix. A comma-separated owner list keeps its first name, while diversion lines
// and lines without that separator are dropped.
TEST(PackageOutputs, ParseTheDocumentedFormats) {
    EXPECT_EQ(parseDpkgOwners("diversion by dash from: /bin/sh\n"
                              "vim-common, vim-tiny: /usr/share/applications/vim.desktop\n"
                              "libc6:amd64: /usr/share/applications/odd.desktop\n"
                              "garbage line\n"),
              (std::map<std::string, std::string>{
                  {"/usr/share/applications/vim.desktop", "vim-common"},
                  {"/usr/share/applications/odd.desktop", "libc6:amd64"}}));
    // An empty version is kept ("b"), but a line whose name is empty is dropped.
    EXPECT_EQ(parseDpkgVersions("a\t1.0\nb\t\n\tnone\n"),
              (std::map<std::string, std::string>{{"a", "1.0"}, {"b", ""}}));
    // Error text without a table yields no snaps.
    EXPECT_THAT(parseSnapList("error: no snaps installed\n"), IsEmpty());
    // When Version appears twice, the first value is kept.
    EXPECT_EQ(parseFlatpakInfo("Ref: app/x/y/z\nVersion: 1\nVersion: 2\n").version, "1");
}

}  // namespace
}  // namespace qb::test
