/*
 * Covers how the tidy picks which translations to keep: tags kept from the user's preferred
 * languages, preferences read from the locale environment variables, installed locales read from
 * the locale tool, the bundle folders a CodeResources seal protects, and SealCache, which stores
 * seal answers on disk keyed by the seal file's stamp. The scan tests fill a fixture tree, set the
 * fixture's languages and locales, and check which system translation folders the rootlang group
 * offers.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "TidyFixture.h"
#include "support/Fakes.h"
#include "tidy/Languages.h"
#include "tidy/Seal.h"

namespace qb::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// A CodeResources seal whose "files2" lists each key; `optional` keys carry "optional": true.
std::string sealXml(const std::vector<std::string>& sealed,
                    const std::vector<std::string>& optional) {
    // Keys are pasted into the XML unescaped; an empty "files" dictionary comes first and every
    // entry gets the same placeholder hash.
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>files</key><dict/><key>files2</key><dict>";
    for (const auto& key : sealed)
        xml += "<key>" + key + "</key><dict><key>hash2</key><data>AAAA</data></dict>";
    for (const auto& key : optional) {
        xml += "<key>" + key +
               "</key><dict><key>hash2</key><data>AAAA</data><key>optional</key><true/></dict>";
    }
    return xml + "</dict></dict></plist>\n";
}

// de-CH keeps both spellings of de_CH and plain de; pt_BR keeps pt-BR, pt and even pt_PT through
// the shared base pt; English and Base are kept without being asked for, while fr and zh_Hans
// match nothing.
TEST(KeepLanguages, KeepPreferredTagsTheirBaseLanguageAndEnglish) {
    const auto keep = keepLanguages({"de-CH", "pt_BR"});
    for (const char* name : {"de.lproj", "de-CH.lproj", "de_CH.lproj", "pt-BR.lproj", "pt.lproj",
                             "en.lproj", "English.lproj", "Base.lproj", "pt_PT.lproj"}) {
        // languageTag turns the folder name into a tag before matching.
        EXPECT_TRUE(isKeptLanguage(languageTag(name), keep)) << name;
    }
    EXPECT_FALSE(isKeptLanguage(languageTag("fr.lproj"), keep));
    EXPECT_FALSE(isKeptLanguage(languageTag("zh_Hans.lproj"), keep));
}

struct EnvironmentCase {
    const char* name;
    std::map<std::string, std::string> variables;
    std::vector<std::string> expected;
};

class PreferredLanguages : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(PreferredLanguages, FollowTheMessageCatalogRules) {
    const auto& variables = GetParam().variables;
    // The lookup is a lambda over the case's map that returns nullptr for unset names, so the
    // process environment is never read.
    const auto languages = preferredLanguagesFromEnvironment([&](const char* name) -> const char* {
        const auto it = variables.find(name);
        return it == variables.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(languages, GetParam().expected);
}

// The cases show the precedence: LANGUAGE, a colon list with empty and repeated entries dropped,
// comes first and LANG is appended after it; LC_ALL beats LC_MESSAGES, which beats LANG; codeset
// and @modifier are stripped; a C locale yields nothing even with LANG set.
INSTANTIATE_TEST_SUITE_P(
    Variables, PreferredLanguages,
    ::testing::Values(
        EnvironmentCase{"lang_only", {{"LANG", "de_CH.UTF-8@euro"}}, {"de_CH"}},
        EnvironmentCase{"language_list_first",
                        {{"LANGUAGE", "pt_BR:fr::pt_BR"}, {"LANG", "en_GB.UTF-8"}},
                        {"pt_BR", "fr", "en_GB"}},
        EnvironmentCase{"lc_all_wins",
                        {{"LC_ALL", "sv_SE.UTF-8"}, {"LC_MESSAGES", "fi_FI"}, {"LANG", "de_DE"}},
                        {"sv_SE"}},
        EnvironmentCase{
            "lc_messages_over_lang", {{"LC_MESSAGES", "fi_FI"}, {"LANG", "de_DE"}}, {"fi_FI"}},
        EnvironmentCase{"c_locale_names_nothing", {{"LC_ALL", "C.UTF-8"}, {"LANG", "de_DE"}}, {}},
        EnvironmentCase{"nothing_set", {}, {}}),
    [](const auto& test) { return std::string(test.param.name); });

// A files2 key seals its .lproj folder, resolved under the bundle's Contents folder; the optional
// de entry does not seal its folder.
TEST(ParseSeal, SealsFoldersWithANonOptionalFile) {
    TempDir dir;
    const auto seal = dir.write("A.app/Contents/_CodeSignature/CodeResources",
                                sealXml({"Resources/fr.lproj/InfoPlist.strings"},
                                        {"Resources/de.lproj/Localizable.strings"}));
    std::set<std::string> sealed;
    ASSERT_TRUE(parseSeal(seal, sealed));
    EXPECT_THAT(sealed, ElementsAre(dir / "A.app/Contents/Resources/fr.lproj"));
}

// Refused: unparsable text, a plist whose root is not a dictionary, a dictionary without files2,
// and a missing file.
TEST(ParseSeal, RefusesWhatIsNotASealDictionary) {
    TempDir dir;
    std::set<std::string> sealed;
    EXPECT_FALSE(parseSeal(dir.write("garbage", "not a property list"), sealed));
    EXPECT_FALSE(parseSeal(dir.write("array", "<plist version=\"1.0\"><array/></plist>"), sealed));
    EXPECT_FALSE(
        parseSeal(dir.write("nofiles2", "<plist version=\"1.0\"><dict/></plist>"), sealed));
    EXPECT_FALSE(parseSeal(dir / "missing", sealed));
}

class LanguageScanTest : public TidyFixture {
  protected:
    void seal(const std::string& bundle, const std::vector<std::string>& sealed,
              const std::vector<std::string>& optional = {}) {
        dir.write(bundle + "/Contents/_CodeSignature/CodeResources", sealXml(sealed, optional));
    }
};

// Without a recorded answer the list is empty; exit 0 gives one entry per non-empty line in order;
// a non-zero exit discards the output.
TEST(InstalledLocales, ComeFromTheLocaleListing) {
    FakeToolRunner tools;
    EXPECT_THAT(readInstalledLocales(tools), IsEmpty());  // no such tool here
    tools.record("/usr/bin/locale", {"-a"},
                 {0, "C\nC.utf8\nPOSIX\nde_DE.utf8\n\nsr_RS@latin\n", ""});
    EXPECT_THAT(readInstalledLocales(tools),
                ElementsAre("C", "C.utf8", "POSIX", "de_DE.utf8", "sr_RS@latin"));
    tools.recordings.clear();
    tools.record("/usr/bin/locale", {"-a"}, {1, "C\n", "locale: broken"});
    EXPECT_THAT(readInstalledLocales(tools), IsEmpty());
}

// Kept are folders matching the preferred pt_BR's base pt, English, or any installed locale's
// language, including sr and sr@latin from sr_RS@latin and de_AT from de_DE; C, POSIX and the man8
// section folder are not offered, leaving fr, zh_TW, man/ja and help/fr in that order.
TEST_F(LanguageScanTest, SystemTranslationsKeepEveryLanguageSomeoneUses) {
    languages = {"pt_BR"};
    locales = {"C.utf8", "POSIX", "de_DE.utf8", "sr_RS@latin"};
    for (const char* name : {"locale/de", "locale/de_AT", "locale/pt", "locale/sr",
                             "locale/sr@latin", "locale/en_GB", "locale/fr", "locale/zh_TW",
                             "man/de", "man/man8", "man/ja", "help/C", "help/pt_BR", "help/fr"}) {
        system(std::string("/usr/share/") + name + "/x", 4000);
    }
    system("/usr/share/locale/it/x", 0);  // nothing inside: not offered
    // An empty folder is not offered either.
    dir.makeFolder("sys/usr/share/locale/es");
    const auto group = scanOne("rootlang");
    EXPECT_THAT(paths(group),
                ElementsAre(sys("/usr/share/locale/fr"), sys("/usr/share/locale/zh_TW"),
                            sys("/usr/share/man/ja"), sys("/usr/share/help/fr")));
    // The group starts unselected.
    EXPECT_FALSE(group.on);
}

// A saved answer is reused while the seal file's stamp is unchanged, even if its content differs;
// a later modification time forces a re-read.
TEST_F(LanguageScanTest, SealAnswersPersistUntilTheSealFileChanges) {
    seal("Applications/A.app", {"Resources/fr.lproj/x"});
    const auto bundle = dir / "Applications/A.app";
    const auto sealFile = bundle + "/Contents/_CodeSignature/CodeResources";
    const auto french = bundle + "/Contents/Resources/fr.lproj";
    const auto cacheFile = roots().sealCacheFile();
    {
        SealCache cache(cacheFile);
        cache.load();
        EXPECT_THAT(cache.sealInfo(bundle).sealed, ElementsAre(french));
        cache.save();
    }
    // The cache is JSON keyed by bundle path, holding the sealed folders, a readable flag and the
    // seal's mtime as a number.
    const auto saved = nlohmann::json::parse(readFile(cacheFile));
    EXPECT_EQ(saved[bundle]["sealed"], nlohmann::json::array({french}));
    EXPECT_EQ(saved[bundle]["readable"], true);
    EXPECT_TRUE(saved[bundle]["mtime"].is_number());

    // Same size and time, other content: the next process trusts the stamp.
    struct stat before {};
    ::stat(sealFile.c_str(), &before);
    auto text = readFile(sealFile);
    // 8 is the length of "fr.lproj", equal to "es.lproj", so the file size stays the same.
    text.replace(text.find("fr.lproj"), 8, "es.lproj");
    dir.write("Applications/A.app/Contents/_CodeSignature/CodeResources", text);
    // Putting back the original access and modification times makes the changed file look
    // untouched.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ::utimensat(AT_FDCWD, sealFile.c_str(), times, 0);
    {
        SealCache cache(cacheFile);
        cache.load();
        EXPECT_THAT(cache.sealInfo(bundle).sealed, ElementsAre(french));
    }
    // A new time: read afresh.
    const timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec + 5, 0}};
    ::utimensat(AT_FDCWD, sealFile.c_str(), later, 0);
    SealCache cache(cacheFile);
    cache.load();
    EXPECT_THAT(cache.sealInfo(bundle).sealed,
                ElementsAre(bundle + "/Contents/Resources/es.lproj"));
}

TEST_F(LanguageScanTest, ACorruptSealCacheIsIgnoredAndRebuilt) {
    seal("Applications/A.app", {"Resources/fr.lproj/x"});
    const auto cacheFile = dir.write("home/.cache/quenbrix/tidy-seal-cache.json",
                                     "{\"/x\": {\"mtime\": \"soon\"}, trailing garbage");
    // The corrupt file must sit where the roots look for the cache.
    ASSERT_EQ(cacheFile, roots().sealCacheFile());
    SealCache cache(cacheFile);
    cache.load();
    EXPECT_FALSE(cache.sealInfo(dir / "Applications/A.app").sealed.empty());
    cache.save();
    // With exceptions off, bad JSON parses to a discarded value instead of throwing, so is_object
    // catches a bad save.
    const auto rebuilt = nlohmann::json::parse(readFile(cacheFile), nullptr, false);
    ASSERT_TRUE(rebuilt.is_object());
    EXPECT_TRUE(rebuilt.contains(dir / "Applications/A.app"));
}

}  // namespace
}  // namespace qb::test
