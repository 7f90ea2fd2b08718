/*
 * Exercises the leftover search over a temporary tree that holds a home folder and a system folder
 * side by side. Tests build a LeftoverSearch with searchOf, run findLeftovers through found, and
 * compare each hit's category and fixture-relative path. Together they check category order,
 * largest-first sorting, refusal of searched folders, reverse-DNS vendor widening through
 * leftoverNeedles, term normalising, and leaving out what installed apps or dpkg own.
 * installedKeys, belongsToInstalled and dpkgOwnedPaths are also checked directly, the last against
 * a FakeToolRunner that replays recorded tool answers.
 */
#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>

#include "leftovers/Leftovers.h"
#include "support/Fakes.h"
#include "support/TempDir.h"

namespace qb::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A home and a system tree side by side, every location already there.
class LeftoverTree : public ::testing::Test {
  protected:
    // Creates every location up front; each folder is made relative by dropping the fixture path
    // and its separator, because makeFolder takes paths below the fixture, so every location must
    // lie under dir.path().
    LeftoverTree() {
        for (const auto& location : leftoverLocations(home(), sys())) {
            (void)dir.makeFolder(location.folder.substr(dir.path().size() + 1));
        }
    }
    std::string home() const { return dir / "home"; }
    std::string sys() const { return dir / "sys"; }
    // Uses the same locations the constructor created and the test process's real uid, which owns
    // every file the tests write; installed defaults to empty, so nothing is left out as belonging
    // to an app.
    LeftoverSearch searchOf(std::set<std::string> installed = {}) const {
        LeftoverSearch search;
        search.locations = leftoverLocations(home(), sys());
        search.home = home();
        search.uid = ::getuid();
        search.installed = std::move(installed);
        return search;
    }
    // "cat  path below the fixture" of each hit, in answer order.
    std::vector<std::string> found(const std::string& term, const LeftoverSearch& search) const {
        std::vector<std::string> lines;
        for (const auto& hit : findLeftovers(term, search)) {
            // The two spaces match the expected strings, and substr strips the fixture prefix plus
            // its slash, so "sys/var/log/acme.log" stays as written.
            lines.push_back(hit.cat + "  " + hit.path.substr(dir.path().size() + 1));
        }
        return lines;
    }
    TempDir dir;
};

// The AppImage, the loose notes file in home, the freedesktop-prefixed folder and the
// quenbrix-prefixed config are written but absent from the answer, so they must never be offered.
TEST_F(LeftoverTree, SearchesEveryLocationInOrderAndLeavesTheAppsThemselvesAlone) {
    // One small file each, so that equal sizes keep the order they were found in.
    for (const auto* path :
         {"sys/opt/acme/bin", "home/Applications/acme-data", "home/Applications/Acme.AppImage",
          "home/.local/opt/acme", "home/.local/share/acme", "sys/usr/local/share/acme",
          "sys/var/lib/acme", "home/.cache/acme", "sys/var/cache/acme", "home/.config/acme",
          "sys/etc/acme.conf", "home/.acmerc", "home/acme-notes.txt", "home/.var/app/acme",
          "home/snap/acme", "home/.local/state/acme", "sys/var/log/acme.log",
          "home/.config/autostart/acme.desktop", "home/.config/systemd/user/acme.service",
          "sys/etc/xdg/autostart/acme-tray.desktop", "sys/etc/systemd/system/acme.service",
          "sys/etc/systemd/user/acme-agent.service", "home/.local/share/applications/acme.desktop",
          // the desktop platform's own, ours, and a folder every app shares
          "home/.local/share/org.freedesktop.acme", "home/.config/quenbrix-acme"}) {
        (void)dir.write(path, "x");
    }
    // Only sys/opt/acme/bin was written, yet sys/opt/acme is the hit: the matching folder is
    // reported, not the file inside it.
    EXPECT_THAT(found("acme", searchOf()),
                ElementsAre("Application (residual folder)  sys/opt/acme",
                            "Application (residual folder)  home/Applications/acme-data",
                            "Application (residual folder)  home/.local/opt/acme",
                            "Application support  home/.local/share/acme",
                            "Application support  sys/usr/local/share/acme",
                            "Application support  sys/var/lib/acme", "Caches  home/.cache/acme",
                            "Caches  sys/var/cache/acme", "Preferences  home/.config/acme",
                            "Preferences  sys/etc/acme.conf", "Preferences  home/.acmerc",
                            "Containers  home/.var/app/acme", "Containers  home/snap/acme",
                            "Saved state  home/.local/state/acme", "Logs  sys/var/log/acme.log",
                            "Startup item  home/.config/autostart/acme.desktop",
                            "Startup item  home/.config/systemd/user/acme.service",
                            "Startup item  sys/etc/xdg/autostart/acme-tray.desktop",
                            "Startup item  sys/etc/systemd/system/acme.service",
                            "Startup item  sys/etc/systemd/user/acme-agent.service",
                            "Menu entry  home/.local/share/applications/acme.desktop"));
}

// Each term names a location folder or a parent of one, and none of them may come back.
TEST_F(LeftoverTree, NeverOffersASearchedFolderOrOneHoldingIt) {
    // "config" names ~/.config, "auto" ~/.config/autostart, "system" /etc/systemd.
    for (const auto* term : {"config", "auto", "system", "local", "applications"}) {
        EXPECT_THAT(found(term, searchOf()), IsEmpty()) << term;
    }
}

// The cache folder's size is the sum of its two files, measured with allocated() as disk usage
// rather than 100000 bytes; twice a 50000-byte file outweighs the 70000-byte log, and the one-byte
// ini comes last.
TEST_F(LeftoverTree, SortsLargestFirstAndMeasuresWholeFolders) {
    (void)dir.write("home/.cache/acme/a", std::string(50000, 'x'));
    (void)dir.write("home/.cache/acme/b", std::string(50000, 'x'));
    (void)dir.write("home/.config/acme.ini", "x");
    (void)dir.write("sys/var/log/acme.log", std::string(70000, 'x'));
    const auto hits = findLeftovers("acme", searchOf());
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].name, "acme");
    EXPECT_EQ(hits[0].bytes, allocated(dir / "home/.cache/acme/a") * 2);
    EXPECT_EQ(hits[1].name, "acme.log");
    EXPECT_EQ(hits[2].name, "acme.ini");
    EXPECT_FALSE(hits[0].root);
}

// One widening case: the entry to create, and the needles leftoverNeedles must return for "foo",
// in that order.
struct Widening {
    const char* entry;  // below the fixture; a trailing "/" makes a folder
    std::vector<std::string> needles;
};

// The needles grow only when an entry holds the term inside a reverse-DNS name of at least three
// pieces with a distinctive vendor. The term comes first, then the ID before the app piece, then
// the vendor word, e.g. io.github.someowner.Foo gives "io.github.someowner" and "someowner".
TEST_F(LeftoverTree, WidensToADistinctiveReverseDnsVendor) {
    const std::vector<Widening> cases{
        {"home/.config/com.examplevendor.foo.conf", {"foo", "com.examplevendor", "examplevendor"}},
        // A folder is named by its whole ID: "org.examplevendor.Foo" is a Flatpak app.
        {"home/.var/app/org.examplevendor.Foo/", {"foo", "org.examplevendor", "examplevendor"}},
        {"home/.var/app/io.github.someowner.Foo/", {"foo", "io.github.someowner", "someowner"}},
        {"home/.var/app/io.github.Foo/", {"foo"}},
        {"home/.config/com.acme.foo.conf", {"foo"}},    // four letters say too little
        {"home/.config/com.google.foo.conf", {"foo"}},  // a generic vendor word
        {"home/.var/app/org.gnome.Foo/", {"foo"}},
        {"home/.local/share/applications/org.kde.foo.desktop", {"foo"}},
        {"home/.config/examplevendor.foo", {"foo"}},           // two pieces are no reverse-DNS name
        {"home/.config/com.examplevendor.bar.conf", {"foo"}},  // no term in it
    };
    for (const auto& c : cases) {
        // A fresh fixture per case, so one case's entry cannot widen the needles of another.
        TempDir fixture;
        std::string entry = c.entry;
        if (entry.ends_with("/")) {
            (void)fixture.makeFolder(entry);
        } else {
            (void)fixture.write(entry, "x");
        }
        EXPECT_THAT(leftoverNeedles("foo", leftoverLocations(fixture / "home", fixture / "sys")),
                    ElementsAreArray(c.needles))
            << c.entry;
    }
}

// The vendor found beside "foo" also matches the helper folder and the updater log, neither of
// which contains the term; vendor.log, which holds only part of the vendor word, is not offered.
TEST_F(LeftoverTree, TheVendorFoundWithTheTermFindsItsOtherThingsElsewhere) {
    (void)dir.write("home/.config/com.examplevendor.foo.conf", "x");
    (void)dir.makeFolder("home/.local/share/com.examplevendor.helper");
    (void)dir.write("sys/var/log/examplevendor-updater.log", "x");
    (void)dir.write("sys/var/log/vendor.log", "x");
    EXPECT_THAT(found("foo", searchOf()),
                ElementsAre("Preferences  home/.config/com.examplevendor.foo.conf",
                            "Logs  sys/var/log/examplevendor-updater.log",
                            "Application support  home/.local/share/com.examplevendor.helper"));
}

// Leading and trailing tabs and spaces are both stripped, and all-blank input gives an empty term;
// the last case shows lower-casing reaches non-ASCII letters.
TEST(LeftoverTerm, TrimsAndLowerCases) {
    EXPECT_EQ(leftoverTerm("  Foo Bar\t"), "foo bar");
    EXPECT_EQ(leftoverTerm(" \t "), "");
    EXPECT_EQ(leftoverTerm("ÉDITEUR"), "éditeur");
}

TEST(InstalledApps, AnswerToTheirIdsPackageAndProgram) {
    AppInfo flatpak;
    flatpak.desktopId = "org.example.Painter.desktop";
    flatpak.bundleID = "org.example.Painter";
    flatpak.package = "org.example.Painter";
    AppInfo apt;
    apt.desktopId = "writer.desktop";
    apt.bundleID = "writer";
    apt.package = "writer-suite:amd64";
    apt.program = "wrt";
    AppInfo generic;
    generic.program = "env";  // "Exec=env …" names no app
    generic.executable = "/usr/bin/python3";
    // Keys are lower-cased and duplicates collapse: the Flatpak's desktop ID, bundle ID and
    // package give one key, the ".desktop" suffix and ":amd64" are dropped, and the env/python3
    // app adds none.
    const auto keys = installedKeys({flatpak, apt, generic});
    EXPECT_THAT(keys, ElementsAre("org.example.painter", "writer", "writer-suite", "wrt"));

    const struct {
        const char* name;
        bool belongs;
    } cases[] = {
        {"org.example.Painter", true},          // ~/.var/app/<Flatpak ID>
        {"org.example.Painter.desktop", true},  // its menu entry
        {"org.example.PainterPro", false},      // another app whose ID merely starts alike
        {"writer", true},
        {".writer", true},
        {".writerrc", true},
        {"writer-suite", true},
        {"wrt@.service", true},
        {"wrt_cache", true},
        {"writers-block", false},
        {"oldwriter", false},
        {"python3", false},
    };
    // A name belongs when it is a key, optionally with a leading dot, followed by nothing or by a
    // separator or "rc" suffix; letters right before or after a key (oldwriter, writers-block,
    // PainterPro) do not count.
    for (const auto& c : cases) EXPECT_EQ(belongsToInstalled(c.name, keys), c.belongs) << c.name;
}

// The desktop entry makes Painter installed, hiding its Flatpak folder and ~/.config/painter;
// libpainter is hidden only because dpkg names a package for it, while oldpainter and
// old-painter-2 are still offered.
TEST_F(LeftoverTree, LeavesOutWhatAnInstalledAppOrAPackageOwns) {
    (void)dir.write("inventory/org.example.Painter.desktop",
                    "[Desktop Entry]\nType=Application\nName=Painter\nExec=painter %F\n");
    (void)dir.makeFolder("home/.var/app/org.example.Painter");
    (void)dir.write("home/.config/painter/settings.ini", "x");
    (void)dir.write("home/.cache/old-painter-2/x", "x");
    (void)dir.write("sys/var/lib/libpainter/x", "x");
    (void)dir.write("sys/var/lib/oldpainter/x", "x");
    InventoryRoots inventory;
    inventory.home = home();
    // One user-kind inventory folder holding the Painter desktop entry that installedApps reads.
    inventory.entries = {{dir / "inventory", InventoryRoots::Kind::user}};
    FakeToolRunner tools;
    // dpkg-query -S: owned paths as "package: path"; the unowned one only on stderr.
    tools.record(
        "/usr/bin/dpkg-query",
        {"-S", "--", dir / "sys/var/lib/libpainter", dir / "sys/var/lib/oldpainter"},
        {1, "libpainter: " + (dir / "sys/var/lib/libpainter") + "\n",
         "dpkg-query: no path found matching pattern " + (dir / "sys/var/lib/oldpainter") + "\n",
         false});
    // installedApps reads the inventory through the same fake tools, and its keys become the
    // search's installed set.
    auto search = searchOf(installedKeys(installedApps(inventory, tools)));
    // The hook is handed candidate paths and answers those a package owns, which are then left
    // out.
    search.packageOwned = [&tools](const std::vector<std::string>& paths) {
        return dpkgOwnedPaths(tools, paths);
    };
    EXPECT_THAT(found("painter", search), ElementsAre("Application support  sys/var/lib/oldpainter",
                                                      "Caches  home/.cache/old-painter-2"));
}

// With nothing recorded for dpkg-query, no path comes back as owned; once any call gets the answer
// with its last flag set, every asked path comes back, in the order asked.
TEST(PackageOwners, AnUnansweredQuestionOffersNothingAndAMissingDpkgEverything) {
    FakeToolRunner tools;
    EXPECT_THAT(dpkgOwnedPaths(tools, {"/var/lib/x"}), IsEmpty());
    tools.recordAny("/usr/bin/dpkg-query", {0, "", "", true});
    EXPECT_THAT(dpkgOwnedPaths(tools, {"/var/lib/x", "/var/lib/y"}),
                ElementsAre("/var/lib/x", "/var/lib/y"));
}

}  // namespace
}  // namespace qb::test
