/*
 * Checks the OS-name lookup for a mounted volume: prettyNameOf takes PRETTY_NAME out of os-release
 * text, and readOsRelease finds that text under a mount point. Each layout case builds a fresh
 * temporary tree under mnt. It then expects the right name, or none, within two seconds, across
 * links, special files, the size limit and folders that lead out of the mount.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "support/TempDir.h"
#include "volumes/OsRelease.h"

namespace qb::volumes {
namespace {

using test::TempDir;

constexpr const char* kDebian =
    "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nID=debian\n";

TEST(OsRelease, PrettyNameOfTheText) {
    // Double or single quotes are stripped and backslash escapes are undone inside double quotes.
    // Unquoted values are kept as written, and a line ending in CRLF loses its CR. A missing key,
    // or a key that only ends in PRETTY_NAME, gives Linux.
    const std::vector<std::pair<std::string, std::string>> cases{
        {kDebian, "Debian GNU/Linux 12 (bookworm)"},
        {"NAME=Fedora\nPRETTY_NAME='Fedora Linux 40 (Workstation Edition)'\n",
         "Fedora Linux 40 (Workstation Edition)"},
        {"PRETTY_NAME=Arch\\ Linux\r\n", "Arch\\ Linux"},
        {"PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
        {"NAME=Something\n", "Linux"},
        {"XPRETTY_NAME=\"no\"\n", "Linux"},
    };
    for (const auto& [text, name] : cases) EXPECT_EQ(prettyNameOf(text), name) << text;
}

// What a volume holds is anyone's: each layout must give the right name, or
// none, and never hang or read something that isn't a small regular file.
TEST(OsRelease, ReadsOnlySmallRegularFilesInsideTheMount) {
    struct Case {
        const char* what;
        std::function<void(const TempDir&, const std::string&)> build;
        std::optional<std::string> name;
    };
    const std::vector<Case> cases{
        {"a plain file",
         [](const TempDir& d, const std::string& m) { d.write(m + "/etc/os-release", kDebian); },
         "Debian GNU/Linux 12 (bookworm)"},
        {"the usual relative link: not followed, usr/lib read instead",
         [](const TempDir& d, const std::string& m) {
             d.write(m + "/usr/lib/os-release", "PRETTY_NAME=\"From usr\"\n");
             // A link at etc/os-release is not followed, so the reader falls back to
             // usr/lib/os-release.
             d.symlink(m + "/etc/os-release", "../usr/lib/os-release");
         },
         "From usr"},
        {"a link inside the mount as the last component is not followed either",
         [](const TempDir& d, const std::string& m) {
             d.write(m + "/etc/release.real", "PRETTY_NAME=\"Linked\"\n");
             d.symlink(m + "/etc/os-release", "release.real");
             d.write(m + "/usr/lib/os-release", "PRETTY_NAME=\"From usr\"\n");
         },
         "From usr"},
        {"a link to /dev/zero as the last component",
         [](const TempDir& d, const std::string& m) {
             d.makeFolder(m + "/etc");
             // With a link to a device and no fallback file, nothing is read.
             d.symlink(m + "/etc/os-release", "/dev/zero");
         },
         std::nullopt},
        {"a FIFO",
         [](const TempDir& d, const std::string& m) {
             // A FIFO would block a plain open and read, so the reader must refuse it without
             // hanging.
             d.makeFolder(m + "/etc");
             ::mkfifo((d / (m + "/etc/os-release")).c_str(), 0644);
         },
         std::nullopt},
        {"a file over 64 KiB",
         [](const TempDir& d, const std::string& m) {
             // Adding kOsReleaseLimit bytes pushes the file over the limit, and the file is
             // refused whole rather than cut short.
             d.write(m + "/etc/os-release",
                     std::string(kDebian) + std::string(kOsReleaseLimit, '#'));
         },
         std::nullopt},
        {"a file of exactly 64 KiB",
         [](const TempDir& d, const std::string& m) {
             std::string text = kDebian;
             // Padding with newlines to exactly kOsReleaseLimit bytes shows that the limit itself
             // is still accepted.
             text += std::string(kOsReleaseLimit - text.size(), '\n');
             d.write(m + "/etc/os-release", text);
         },
         "Debian GNU/Linux 12 (bookworm)"},
        {"a folder on the way linking out of the mount",
         [](const TempDir& d, const std::string& m) {
             d.write("outside/lib/os-release", "PRETTY_NAME=\"Escaped\"\n");
             // A folder link that leaves the mount is not followed, whether it is relative or
             // absolute, even though its target holds a readable file.
             d.symlink(m + "/usr", "../outside");
         },
         std::nullopt},
        {"a folder on the way linking absolutely",
         [](const TempDir& d, const std::string& m) {
             d.write("outside/lib/os-release", "PRETTY_NAME=\"Escaped\"\n");
             d.symlink(m + "/usr", d / "outside");
         },
         std::nullopt},
        {"a folder on the way linking inside the mount",
         [](const TempDir& d, const std::string& m) {
             d.write(m + "/real-usr/lib/os-release", "PRETTY_NAME=\"Merged\"\n");
             // A relative folder link that stays inside the mount is followed.
             d.symlink(m + "/usr", "real-usr");
         },
         "Merged"},
        {"nothing at all", [](const TempDir& d, const std::string& m) { d.makeFolder(m); },
         std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir dir;
        c.build(dir, "mnt");
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(readOsRelease(dir / "mnt"), c.name) << c.what;
        // Every case must finish within two seconds, so no layout may block the reader.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << c.what;
    }
    // A relative mount path is refused.
    EXPECT_FALSE(readOsRelease("relative/mount"));
}

}  // namespace
}  // namespace qb::volumes
