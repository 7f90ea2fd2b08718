/*
 * Checks the text of each delete-manifest record and how records are appended to the manifest
 * file. A parameterised table runs every line builder once at instantiation and compares its
 * output byte for byte with the expected text. The expected text includes the escaping that keeps
 * one record on one tab-separated line. The append tests build the manifest path under a temporary
 * home's state folder. They check that each line lands with one trailing newline and that open and
 * write failures come back as errors.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "manifest/DeleteManifest.h"
#include "support/TempDir.h"

namespace qb::test {
namespace {

// A fixed instant, so every timestamp in the expected strings is one known text with a Z suffix.
const auto kWhen = std::chrono::system_clock::from_time_t(1769903999);  // 2026-01-31T23:59:59Z

// One table row: a readable test name, the line a builder already produced, and the exact bytes it
// must equal.
struct LineCase {
    const char* name;
    std::string line;
    std::string expected;
};

class ManifestLines : public ::testing::TestWithParam<LineCase> {};

// The builders ran when the table was built, so this only compares; a mismatch prints both
// strings.
TEST_P(ManifestLines, AreByteExact) {
    EXPECT_EQ(GetParam().line, GetParam().expected);
}

// Headers begin with a newline so that each run is set off by a blank line. Records carry time,
// kind, category, byte count and path, and moved records add an arrow and the destination, or '?'
// when it is empty. Tab, CR, LF and backslash become two-character escapes. A literal backslash is
// doubled, so a name containing \xe9 stays distinct from an escaped byte. Bytes that don't form
// valid UTF-8 are written as \xNN, while the valid two-byte character passes unchanged.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ManifestLines,
    ::testing::Values(
        LineCase{"header_trash", runHeaderLine(kWhen, 3, ManifestMode::trash),
                 "\n=== 2026-01-31T23:59:59Z  Tidy run · 3 items · mode=TRASH (revertible) ==="},
        LineCase{"header_permanent", runHeaderLine(kWhen, 0, ManifestMode::permanent),
                 "\n=== 2026-01-31T23:59:59Z  Tidy run · 0 items · mode=PERMANENT ==="},
        LineCase{"named_header", namedRunHeaderLine(kWhen, "Uninstall", "Paint.desktop"),
                 "\n=== 2026-01-31T23:59:59Z  Uninstall · Paint.desktop ==="},
        // An app's name or a typed search term must not forge a record of its own.
        LineCase{
            "named_header_cannot_start_a_line",
            namedRunHeaderLine(kWhen, "Leftovers", "x\n2026-01-31T23:59:59Z\tDELETED\tx"),
            "\n=== 2026-01-31T23:59:59Z  Leftovers · x\\n2026-01-31T23:59:59Z\\tDELETED\\tx ==="},
        LineCase{"trashed", trashedLine(kWhen, "caches", 3000000, "/h/.cache/a", "/t/a"),
                 "2026-01-31T23:59:59Z\tTRASHED\tcaches\t3000000\t/h/.cache/a\t→\t/t/a"},
        LineCase{"trashed_unknown_place", trashedLine(kWhen, "lang", 7, "/A/x.lproj", ""),
                 "2026-01-31T23:59:59Z\tTRASHED\tlang\t7\t/A/x.lproj\t→\t?"},
        LineCase{"deleted", deletedLine(kWhen, "trash", 12, "/h/.Trash/a b"),
                 "2026-01-31T23:59:59Z\tDELETED\ttrash\t12\t/h/.Trash/a b"},
        LineCase{"failed", failedLine(kWhen, "logs", 5, "/h/x", "Permission denied\nreally"),
                 "2026-01-31T23:59:59Z\tFAILED\tlogs\t5\t/h/x\tPermission denied\\nreally"},
        LineCase{"quarantined", quarantinedLine(kWhen, "/var/log/X.1", "/D/1/var/log/X.1"),
                 "2026-01-31T23:59:59Z\tQUARANTINED\tdeepclean\t0\t/var/log/X.1\t→\t"
                 "/D/1/var/log/X.1"},
        LineCase{"refused", refusedLine(kWhen, "protected", "/System/x"),
                 "2026-01-31T23:59:59Z\tREFUSED\tprotected\t0\t/System/x"},
        LineCase{"escapes", deletedLine(kWhen, "caches", 1, "/h/a\tb\\c\rd\ne"),
                 "2026-01-31T23:59:59Z\tDELETED\tcaches\t1\t/h/a\\tb\\\\c\\rd\\ne"},
        LineCase{"non_utf8_bytes",
                 deletedLine(kWhen, "caches", 1, "/h/caf\xe9-\xc3\xa9-\xed\xa0\x80"),
                 "2026-01-31T23:59:59Z\tDELETED\tcaches\t1\t/h/caf\\xe9-é-\\xed\\xa0\\x80"},
        LineCase{"backslash_x_stays_distinct", deletedLine(kWhen, "caches", 1, "/h/\\xe9"),
                 "2026-01-31T23:59:59Z\tDELETED\tcaches\t1\t/h/\\\\xe9"}),
    [](const auto& test) { return std::string(test.param.name); });

// manifestPath appends a fixed subfolder and file name to the state folder it is given.
// manifestAppend creates the missing folders and writes each line followed by a newline.
TEST(ManifestAppend, CreatesTheStateFolderAndAppendsWholeLines) {
    TempDir home;
    const auto manifest = manifestPath(home / ".local/state");
    EXPECT_EQ(manifest, home / ".local/state/quenbrix/tidy-manifest.log");
    ASSERT_TRUE(manifestAppend(manifest, runHeaderLine(kWhen, 1, ManifestMode::trash)));
    ASSERT_TRUE(manifestAppend(manifest, deletedLine(kWhen, "caches", 9, "/h/a")));
    // The append writes only under the state folder passed in, so no Library folder appears in the
    // home.
    EXPECT_FALSE(exists(home / "Library"));
    // The header's own leading newline makes the file begin with an empty line, and each record
    // then ends with exactly one newline.
    EXPECT_EQ(readFile(manifest),
              "\n=== 2026-01-31T23:59:59Z  Tidy run · 1 items · mode=TRASH (revertible) ===\n"
              "2026-01-31T23:59:59Z\tDELETED\tcaches\t9\t/h/a\n");
}

TEST(ManifestAppend, ReportsAFileThatCannotBeCreated) {
    TempDir home;
    // A regular file occupies the spot where the subfolder must be created, so opening the
    // manifest fails with ENOTDIR.
    home.write(".local/state/quenbrix", "a file where the folder should be");
    const auto manifest = manifestPath(home / ".local/state");
    const auto appended = manifestAppend(manifest, deletedLine(kWhen, "caches", 9, "/h/a"));
    EXPECT_FALSE(appended);
    // The error keeps the errno value; describe() joins the manifest path with the strerror text.
    EXPECT_EQ(appended.error().code, ENOTDIR);
    EXPECT_EQ(appended.error().describe(),
              "couldn't open the manifest " + manifest + ": " + std::strerror(ENOTDIR));
}

TEST(ManifestAppend, ReportsAWriteThatFailsOnAFullDisk) {
    TempDir home;
    // /dev/full opens fine and fails every write with ENOSPC.
    home.symlink(".local/state/quenbrix/tidy-manifest.log", "/dev/full");
    // Opening through the link succeeds, so the false result here can only come from the failed
    // write.
    EXPECT_FALSE(manifestAppend(manifestPath(home / ".local/state"),
                                deletedLine(kWhen, "caches", 9, "/h/a")));
}

}  // namespace
}  // namespace qb::test
