/*
 * Tests the tidy scanner's Linux categories against fake home and system trees built under a
 * temporary folder, with the byte count each entry reports set through the fixture's sizes map.
 * LinuxTreeTest fills one tree with entries that some category should offer and entries that none
 * may offer. CategoryRows then checks each category's items in scan order, and other tests check
 * category order, overlap and credentials, XDG roots, the size threshold, running apps, processes'
 * working folders, the package-manager lock, links, odd names, and the name predicates for rotated
 * logs, journals and language folders.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "TidyFixture.h"

namespace qb::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A desktop home and a system tree with something for every category, and
// things no category may offer.
class LinuxTreeTest : public TidyFixture {
  protected:
    // Called before each test, so every test in this class starts from the same tree. The
    // languages and locales chosen here decide the rootlang row: with "de" and pt_BR.utf8, the
    // folders de, de_CH, en_GB and pt_BR are expected to stay while fr, sr@latin, man/fr and
    // help/es are offered.
    void SetUp() override {
        TidyFixture::SetUp();
        languages = {"de"};
        locales = {"C.utf8", "POSIX", "pt_BR.utf8"};
        // caches
        folder(".cache/mozilla", 2000000);
        // Exactly 1000000 bytes is not above the caches threshold, so small is expected to be
        // missing from the caches row, as are .hidden and quenbrix.
        folder(".cache/small", 1000000);
        folder(".cache/.hidden", 9000000);
        folder(".cache/quenbrix", 9000000);
        folder(".var/app/org.gnome.Maps/cache", 3000000);
        // Only the Flatpak app's cache folder is offered, never its data folder.
        folder(".var/app/org.gnome.Maps/data", 3000000);
        // dev, brew: also entries of ~/.cache, which must leave them alone
        folder(".cache/pip", 9000000);
        folder(".cache/huggingface/hub", 9000000);
        // The token beside hub is why only hub, and not the whole huggingface folder, may be
        // offered.
        file(".cache/huggingface/token");
        folder(".cache/Homebrew", 9000000);
        folder(".npm", 2000000);
        folder(".cargo/registry/cache", 2000000);
        file(".cargo/credentials.toml");
        folder(".gradle/caches", 2000000);
        file(".gradle/gradle.properties");
        file(".npmrc");
        // appdata, logs, diag
        folder(".config/Slack/Cache", 6000000);
        // Code Cache three levels below Partitions is offered, but the GPUCache one level deeper
        // is expected to be absent.
        folder(".config/Slack/Partitions/a/b/Code Cache", 6000000);
        folder(".config/Slack/p/a/b/c/GPUCache", 6000000);  // five levels down
        folder(".config/Slack/logs", 300000);
        folder(".config/Slack/Crashpad", 300000);
        folder(".config/google-chrome/Default/GPUCache", 6000000);
        folder(".config/google-chrome/Crash Reports", 300000);
        // A chat client's logs hold history, and the logs row expects only Slack's logs.
        folder(".config/hexchat/logs", 9000000);  // a chat client's history
        folder(".config/quenbrix/Cache", 9000000);
        folder(".var/app/com.discordapp.Discord/config/discord/Cache", 6000000);
        // The file helpers return the path, so indexing sizes with that path sets the byte count
        // the scan reports for a single file.
        sizes[file(".xsession-errors.old")] = 300000;
        sizes[file(".local/share/xorg/Xorg.0.log.old")] = 300000;
        // The live Xorg.0.log is never offered; only its .old sibling is.
        sizes[file(".local/share/xorg/Xorg.0.log")] = 300000;
        folder(".mozilla/firefox/Crash Reports", 300000);
        // trash: trashed items keep their names, dot-names included
        file(".local/share/Trash/files/.npm/index", 5000);
        file(".local/share/Trash/files/report.pdf", 5000);
        // syscache
        system("/var/cache/apt/archives/foo_1.0_amd64.deb", 5000);
        // The lock file itself is not offered. The 0-byte kPackageManagerLock below lets the scan
        // see a lock that nobody holds.
        system("/var/cache/apt/archives/lock");
        system("/var/cache/apt/archives/partial/bar_2.0_amd64.deb", 5000);
        system("/var/cache/apt/pkgcache.bin", 5000);
        system("/var/cache/apt/srcpkgcache.bin", 5000);
        // PackageKit is offered as its download folder 3f2a, not as the rpm inside it.
        system("/var/cache/PackageKit/downloads/3f2a/x.rpm", 5000);
        system(std::string(kPackageManagerLock), 0);
        // syslogs
        for (const char* name :
             {"syslog", "syslog.1", "syslog.2.gz", "dpkg.log-20260101.xz", "Xorg.0.log.old",
              "apt/history.log.1.gz", "apt/eipp.log.xz", "cups/old/access_log.1",
              "journal/abc/system.journal", "journal/abc/system@0001-0002.journal",
              "journal/abc/user-1000.journal", "journal/abc/system.journal~"}) {
            // Of these, the syslogs row expects only rotated names and archived journals. The
            // plain syslog, eipp.log.xz, cups/old/access_log.1, system.journal and
            // user-1000.journal stay.
            system(std::string("/var/log/") + name, 5000);
        }
        system("/var/crash/_usr_bin_viewer.1000.crash", 5000);
        // The .upload marker is not offered, while the .crash report and the coredump are.
        system("/var/crash/viewer.1000.upload", 5000);
        system("/var/lib/systemd/coredump/core.viewer.1000.zst", 5000);
        // rootlang
        for (const char* name :
             {"locale/fr", "locale/de", "locale/de_CH", "locale/en_GB", "locale/pt_BR",
              "locale/sr@latin", "man/man1", "man/fr", "help/C", "help/es"}) {
            // Each language folder gets an LC_MESSAGES file so it is not empty. man1 and help/C
            // are not language names and are never offered.
            system(std::string("/usr/share/") + name + "/LC_MESSAGES/x.mo", 5000);
        }
        // A plain file beside the language folders, which rootlang must not take for a language.
        system("/usr/share/locale/locale.alias", 5000);
    }

    // Finds the group whose category name equals id and removes the fixture folder plus its
    // separator from each path, for example "/tmp/t/home/.npm" with dir "/tmp/t" gives
    // "home/.npm". If no group matches, a one-element "no group <id>" list comes back so the
    // comparison fails with a readable message.
    std::vector<std::string> found(const std::vector<TidyGroup>& groups, const std::string& id) {
        for (const auto& group : groups) {
            if (categoryName(group.id) != id) continue;
            std::vector<std::string> relative;
            for (const auto& item : group.items) {
                relative.push_back(item.path.substr(dir.path().size() + 1));
            }
            return relative;
        }
        return {"no group " + id};
    }
};

struct RowCase {
    const char* id;
    // Order matters: ElementsAreArray compares position by position.
    std::vector<std::string> items;  // relative to the fixture folder, in scan order
};

class CategoryRows : public LinuxTreeTest, public ::testing::WithParamInterface<RowCase> {};

// scan(true) includes the system categories, so one instance covers the syscache, syslogs and
// rootlang rows too.
TEST_P(CategoryRows, OfferWhatTheTableNamesAndNothingElse) {
    EXPECT_THAT(found(scan(true), GetParam().id), ElementsAreArray(GetParam().items));
}

// The name generator uses the category id, so each instance is reported under its category name.
INSTANTIATE_TEST_SUITE_P(
    Linux, CategoryRows,
    ::testing::Values(
        RowCase{"caches", {"home/.cache/mozilla", "home/.var/app/org.gnome.Maps/cache"}},
        RowCase{"appdata",
                {"home/.config/Slack/Cache", "home/.config/Slack/Partitions/a/b/Code Cache",
                 "home/.config/google-chrome/Default/GPUCache",
                 "home/.var/app/com.discordapp.Discord/config/discord/Cache"}},
        RowCase{"dev",
                {"home/.cache/pip", "home/.npm", "home/.cargo/registry/cache",
                 "home/.gradle/caches", "home/.cache/huggingface/hub"}},
        RowCase{"brew", {"home/.cache/Homebrew"}},
        RowCase{"logs",
                {"home/.config/Slack/logs", "home/.xsession-errors.old",
                 "home/.local/share/xorg/Xorg.0.log.old"}},
        RowCase{"trash",
                {"home/.local/share/Trash/files/.npm", "home/.local/share/Trash/files/report.pdf"}},
        RowCase{"diag",
                {"home/.config/Slack/Crashpad", "home/.config/google-chrome/Crash Reports",
                 "home/.mozilla/firefox/Crash Reports"}},
        RowCase{"syscache",
                {"sys/var/cache/apt/archives/foo_1.0_amd64.deb",
                 "sys/var/cache/apt/archives/partial/bar_2.0_amd64.deb",
                 "sys/var/cache/apt/pkgcache.bin", "sys/var/cache/apt/srcpkgcache.bin",
                 "sys/var/cache/PackageKit/downloads/3f2a"}},
        RowCase{"syslogs",
                {"sys/var/log/Xorg.0.log.old", "sys/var/log/dpkg.log-20260101.xz",
                 "sys/var/log/syslog.1", "sys/var/log/syslog.2.gz",
                 "sys/var/log/apt/history.log.1.gz", "sys/var/log/journal/abc/system.journal~",
                 "sys/var/log/journal/abc/system@0001-0002.journal",
                 "sys/var/crash/_usr_bin_viewer.1000.crash",
                 "sys/var/lib/systemd/coredump/core.viewer.1000.zst"}},
        RowCase{"rootlang",
                {"sys/usr/share/locale/fr", "sys/usr/share/locale/sr@latin", "sys/usr/share/man/fr",
                 "sys/usr/share/help/es"}}),
    [](const auto& test) { return std::string(test.param.id); });

// scan(false) stops after the seven home categories, and scan(true) adds the three system ones
// after them. Both lists must come in this fixed order with nothing else.
TEST_F(LinuxTreeTest, TheAnswerHoldsOnlyLinuxCategoriesInTheirOrder) {
    std::vector<std::string> ids;
    for (const auto& group : scan(false)) ids.emplace_back(categoryName(group.id));
    EXPECT_THAT(ids, ElementsAre("caches", "appdata", "dev", "brew", "logs", "trash", "diag"));
    ids.clear();
    for (const auto& group : scan(true)) ids.emplace_back(categoryName(group.id));
    EXPECT_THAT(ids, ElementsAre("caches", "appdata", "dev", "brew", "logs", "trash", "diag",
                                 "syscache", "syslogs", "rootlang"));
}

// Two items overlap when they are the same path or one lies under the other. The test checks each
// item against every earlier one, so a folder and anything inside it can never both be offered.
TEST_F(LinuxTreeTest, NoPathIsOfferedTwiceAndNoCredentialIsEverInside) {
    std::set<std::string> seen;
    std::size_t items = 0;
    for (const auto& group : scan(true)) {
        for (const auto& item : group.items) {
            ++items;
            for (const auto& other : seen) {
                EXPECT_FALSE(item.path == other || item.path.starts_with(other + "/") ||
                             other.starts_with(item.path + "/"))
                    << item.path << " overlaps " << other;
            }
            seen.insert(item.path);
            for (const char* credential :
                 {".npmrc", ".cargo/credentials.toml", ".gradle/gradle.properties",
                  ".cache/huggingface/token"}) {
                // This fails when the item is a folder holding a credential, since removing the
                // folder would remove the credential.
                EXPECT_FALSE(home(credential).starts_with(item.path + "/")) << item.path;
            }
        }
    }
    // 38 is the sum of the CategoryRows lengths: 2+4+5+1+3+2+3+5+9+4.
    EXPECT_EQ(items, 38u);
}

// Moves the XDG cache and config roots elsewhere. caches and appdata must then read the moved
// folders, so nothing from ~/.cache or ~/.config appears, while Flatpak and the dev tools' own
// home folders still count. huggingface/hub drops out because it is not in the moved cache.
TEST_F(LinuxTreeTest, XdgFoldersAreHonoured) {
    auto moved = roots();
    moved.xdg.cache = dir.makeFolder("elsewhere/cache");
    moved.xdg.config = dir.makeFolder("elsewhere/config");
    sizes[dir.makeFolder("elsewhere/cache/thumbnails")] = 2000000;
    sizes[dir.makeFolder("elsewhere/cache/pip")] = 2000000;
    sizes[dir.makeFolder("elsewhere/config/Code/Cache")] = 6000000;
    auto env = environment();
    env.roots = moved;
    // The SealCache is built from the moved roots' file, and the ScanContext keeps both the
    // environment and the seals for scanCategory.
    SealCache seals(moved.sealCacheFile());
    const ScanContext context{env, seals};
    // Returns absolute paths, so the expectations below compare with dir / ... and home(...)
    // directly.
    const auto names = [&](std::string_view id) {
        std::vector<std::string> list;
        for (const auto& item : scanCategory(context, named(id)).items) list.push_back(item.path);
        return list;
    };
    EXPECT_THAT(names("caches"), ElementsAre(dir / "elsewhere/cache/thumbnails",
                                             home(".var/app/org.gnome.Maps/cache")));
    EXPECT_THAT(names("dev"), ElementsAre(dir / "elsewhere/cache/pip", home(".npm"),
                                          home(".cargo/registry/cache"), home(".gradle/caches")));
    EXPECT_THAT(names("appdata"), ElementsAre(dir / "elsewhere/config/Code/Cache",
                                              home(".var/app/com.discordapp.Discord/config/"
                                                   "discord/Cache")));
}

class CategoriesTest : public TidyFixture {};

// 1000000 bytes is left out and 1000001 is kept, so the threshold is strict. The items come
// browser first, and the first item's bytes equal the size set for it. QUENBRIX-thumbs is not
// offered, and skipped stays empty because nothing runs.
TEST_F(CategoriesTest, CachesKeepLargeEntriesOnlyAboveTheThreshold) {
    folder(".cache/at-threshold", 1000000);
    const auto over = folder(".cache/over-threshold", 1000001);
    const auto browser = folder(".cache/com.example.browser", 2000000);
    folder(".cache/QUENBRIX-thumbs", 9000000);
    const auto group = scanOne("caches");
    EXPECT_THAT(paths(group), ElementsAre(browser, over));
    EXPECT_EQ(group.items[0].bytes, 2000000);
    EXPECT_THAT(group.skipped, IsEmpty());
}

// A running process name keeps a matching entry out of the items and puts "<entry> (running)" in
// skipped instead. "Slack" matches com.vendor.slack and the Slack config folder, while "vim" does
// not match vi.
TEST_F(CategoriesTest, RunningApplicationsBecomeNotesNotItems) {
    processes = {"Slack", "vim", "flatpak-maps"};
    folder(".cache/com.vendor.slack", 9000000);
    const auto vi = folder(".cache/vi", 9000000);  // too short to match "vim" by substring
    folder(".config/Slack/Cache", 9000000);
    folder(".config/Slack/logs", 900000);
    folder(".var/app/org.gnome.Maps/cache", 9000000);
    // Added after the folders are made, because the process list is read only when the scan runs.
    // "maps" is what makes org.gnome.Maps count as running.
    processes.push_back("maps");

    const auto caches = scanOne("caches");
    EXPECT_THAT(paths(caches), ElementsAre(vi));
    EXPECT_THAT(caches.skipped,
                ElementsAre("com.vendor.slack (running)", "org.gnome.Maps (running)"));
    EXPECT_THAT(scanOne("appdata").skipped, ElementsAre("Slack (running)"));
    EXPECT_THAT(scanOne("logs").skipped, ElementsAre("Slack (running)"));
}

// A child process whose working folder lies inside a cache: on Linux the
// process name ("sleep") says nothing about the folder it uses.
class ChildInFolder {
  public:
    // The child changes folder and then becomes sleep 30. If chdir or exec fails, _exit(127) makes
    // sure the forked copy never runs the rest of the test. The parent polls /proc/<pid>/cwd up to
    // 200 times, 10 ms apart (about 2 s), until it names folder. If it never does, the loop ends
    // and the test goes on.
    explicit ChildInFolder(const std::string& folder) {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(folder.c_str()) == 0) ::execl("/bin/sleep", "sleep", "30", nullptr);
            ::_exit(127);
        }
        // Wait until the child stands in its folder.
        const auto cwd = "/proc/" + std::to_string(pid_) + "/cwd";
        for (int i = 0; i < 200; ++i) {
            char target[4096] = {};
            // readlink does not add a terminator, so the returned length bounds the string. The -1
            // keeps room in the buffer.
            const auto length = ::readlink(cwd.c_str(), target, sizeof target - 1);
            if (length > 0 && std::string(target, static_cast<size_t>(length)) == folder) break;
            ::usleep(10000);
        }
    }
    // SIGKILL followed by waitpid stops the sleep and reaps it, so no zombie outlives the test.
    ~ChildInFolder() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

  private:
    pid_t pid_ = -1;
};

// busy-build counts as in use because a process works deep inside it, and it is skipped under its
// own name. A process standing in ~/.gradle/caches empties the dev row, which reports "caches (in
// use)" by the folder's last name.
TEST_F(CategoriesTest, AFolderAProcessWorksInIsInUse) {
    const auto daemon = folder(".gradle/caches", 9000000);
    const auto busy = folder(".cache/busy-build", 9000000);
    dir.makeFolder("home/.cache/busy-build/deep/inside");
    const auto idle = folder(".cache/idle", 9000000);
    ChildInFolder child(busy + "/deep/inside");
    ChildInFolder gradle(daemon);

    const auto caches = scanOne("caches");
    EXPECT_THAT(paths(caches), ElementsAre(idle));
    EXPECT_THAT(caches.skipped, ElementsAre("busy-build (in use)"));
    const auto dev = scanOne("dev");
    EXPECT_THAT(dev.items, IsEmpty());
    EXPECT_THAT(dev.skipped, ElementsAre("caches (in use)"));
}

// With the lock free, only the deb is offered and the lock file is not. While an
// open-file-description write lock is held, the scan must offer nothing and report "package
// manager busy".
TEST_F(CategoriesTest, PackageCachesWaitWhileThePackageManagerHoldsItsLock) {
    const auto deb = system("/var/cache/apt/archives/tool_1.0_all.deb", 5000);
    const auto lock = system(std::string(kPackageManagerLock), 0);
    EXPECT_THAT(paths(scanOne("syscache")), ElementsAre(deb));

    // dpkg takes an fcntl write lock; an open-file-description lock is seen the
    // same way in /proc/locks, even from this process.
    const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Zero-filled: l_start and l_len of 0 cover the whole file, and OFD locks need l_pid to be 0.
    struct flock hold {};
    hold.l_type = F_WRLCK;
    hold.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &hold), 0);
    // The scan runs while the lock is held. ::close after it releases the lock.
    const auto busy = scanOne("syscache");
    ::close(fd);
    EXPECT_THAT(busy.items, IsEmpty());
    EXPECT_THAT(busy.skipped, ElementsAre("package manager busy"));
}

// Each home root these categories read is turned into a link to a folder holding large entries.
// All four categories must then come back empty.
TEST_F(CategoriesTest, LinksAreNeverFollowed) {
    const auto elsewhere = dir.makeFolder("elsewhere/npm");
    sizes[elsewhere] = 9000000;
    dir.symlink("home/.npm", elsewhere);
    dir.symlink("home/.cache", dir.makeFolder("elsewhere/cache"));
    sizes[dir.makeFolder("elsewhere/cache/big")] = 9000000;
    dir.symlink("home/.config", dir.makeFolder("elsewhere/config"));
    sizes[dir.makeFolder("elsewhere/config/Code/Cache")] = 9000000;
    sizes[dir.makeFolder("elsewhere/config/Code/Crashpad")] = 9000000;
    // .var is a real folder, so the link is at .var/app itself.
    dir.makeFolder("home/.var");
    dir.symlink("home/.var/app", dir.makeFolder("elsewhere/flatpak"));
    sizes[dir.makeFolder("elsewhere/flatpak/org.example.App/cache")] = 9000000;
    sizes[dir.makeFolder("elsewhere/flatpak/org.example.App/config/app/Cache")] = 9000000;
    for (const char* id : {"dev", "caches", "appdata", "diag"}) {
        EXPECT_THAT(scanOne(id).items, IsEmpty()) << id;
    }
}

TEST_F(CategoriesTest, HostileNamesAreListedAsTheyAre) {
    std::vector<std::string> hostile;
    // Shell-special names, a newline and a byte that is not valid UTF-8 must each be listed
    // verbatim.
    for (const std::string name : {"-rf", "a'b\"c", "$(touch pwned)", "new\nline", "caf\xe9"}) {
        hostile.push_back(folder(".cache/" + name, 2000000));
    }
    // Sorted to match the order the caches scan is expected to give.
    std::sort(hostile.begin(), hostile.end());
    EXPECT_THAT(paths(scanOne("caches")), ElementsAreArray(hostile));
    // Checks that no name was handed to a shell, which would have run the touch.
    EXPECT_FALSE(std::filesystem::exists(home(".cache/pwned")));
}

struct NameCase {
    const char* name;
    bool expected;
};

class RotatedLogNames : public ::testing::TestWithParam<NameCase> {};
// The cases accept a numeric suffix, optionally compressed; a dash and eight digits, optionally
// compressed; or .old. A seven-digit date, a compressed name without a number, an empty stem and
// digits inside the base name are all rejected.
TEST_P(RotatedLogNames, AreNumberedDatedOrOld) {
    EXPECT_EQ(isRotatedLogName(GetParam().name), GetParam().expected) << GetParam().name;
}
INSTANTIATE_TEST_SUITE_P(
    Names, RotatedLogNames,
    ::testing::Values(NameCase{"syslog.1", true}, NameCase{"syslog.12.gz", true},
                      NameCase{"auth.log.3.zst", true}, NameCase{"kern.log.2.bz2", true},
                      NameCase{"dpkg.log-20260131", true}, NameCase{"dpkg.log-20260131.xz", true},
                      NameCase{"Xorg.0.log.old", true}, NameCase{"syslog", false},
                      NameCase{"Xorg.0.log", false}, NameCase{"eipp.log.xz", false},
                      NameCase{"dpkg.log-2026013", false}, NameCase{".1", false},
                      NameCase{"lastlog", false}, NameCase{"php8.2-fpm.log", false}));

class JournalNames : public ::testing::TestWithParam<NameCase> {};
// Only names with an @ part after a non-empty stem, or ending in .journal~, count as archived. The
// active system and user journals do not, and neither does "@x.journal" with its empty stem.
TEST_P(JournalNames, OnlyArchivedFilesCount) {
    EXPECT_EQ(isArchivedJournalName(GetParam().name), GetParam().expected) << GetParam().name;
}
INSTANTIATE_TEST_SUITE_P(Names, JournalNames,
                         ::testing::Values(NameCase{"system@00061f-a1.journal", true},
                                           NameCase{"user-1000@0006-a1.journal", true},
                                           NameCase{"system.journal~", true},
                                           NameCase{"system.journal", false},
                                           NameCase{"user-1000.journal", false},
                                           NameCase{"@x.journal", false}));

class LanguageFolderNames : public ::testing::TestWithParam<NameCase> {};
// Accepts two- or three-letter codes with an optional region, @modifier or charset. It rejects C
// and POSIX, single letters, man1, figures and locale.alias.
TEST_P(LanguageFolderNames, AreLanguageCodesOnly) {
    EXPECT_EQ(looksLikeLanguage(GetParam().name), GetParam().expected) << GetParam().name;
}
INSTANTIATE_TEST_SUITE_P(Names, LanguageFolderNames,
                         ::testing::Values(NameCase{"fr", true}, NameCase{"pt_BR", true},
                                           NameCase{"sr@latin", true},
                                           NameCase{"zh_CN.UTF-8", true}, NameCase{"ast", true},
                                           NameCase{"man1", false}, NameCase{"C", false},
                                           NameCase{"POSIX", false},
                                           NameCase{"locale.alias", false}, NameCase{"x", false},
                                           NameCase{"figures", false}));

}  // namespace
}  // namespace qb::test
