#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "TidyFixture.h"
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

TEST(KeepLanguages, KeepPreferredTagsTheirBaseLanguageAndEnglish) {
    const auto keep = keepLanguages({"de-CH", "pt_BR"});
    for (const char* name : {"de.lproj", "de-CH.lproj", "de_CH.lproj", "pt-BR.lproj", "pt.lproj",
                             "en.lproj", "English.lproj", "Base.lproj", "pt_PT.lproj"}) {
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
    const auto languages = preferredLanguagesFromEnvironment([&](const char* name) -> const char* {
        const auto it = variables.find(name);
        return it == variables.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(languages, GetParam().expected);
}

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
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseSeal, SealsFoldersWithANonOptionalFile) {
    TempDir dir;
    const auto seal = dir.write("A.app/Contents/_CodeSignature/CodeResources",
                                sealXml({"Resources/fr.lproj/InfoPlist.strings"},
                                        {"Resources/de.lproj/Localizable.strings"}));
    std::set<std::string> sealed;
    ASSERT_TRUE(parseSeal(seal, sealed));
    EXPECT_THAT(sealed, ElementsAre(dir / "A.app/Contents/Resources/fr.lproj"));
}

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
    // A localization folder with something inside, so it measures above zero.
    std::string localization(const std::string& relative) {
        dir.write(relative + "/Localizable.strings", std::string(3000, 's'));
        return dir / relative;
    }
    void seal(const std::string& bundle, const std::vector<std::string>& sealed,
              const std::vector<std::string>& optional = {}) {
        dir.write(bundle + "/Contents/_CodeSignature/CodeResources", sealXml(sealed, optional));
    }
};

TEST_F(LanguageScanTest, OffersOnlyLocalizationsTheSignatureLeavesOptional) {
    languages = {"de"};
    seal("Applications/Sealed.app", {"Resources/fr.lproj/Localizable.strings"},
         {"Resources/it.lproj/Localizable.strings"});
    localization("Applications/Sealed.app/Contents/Resources/fr.lproj");
    const auto italian = localization("Applications/Sealed.app/Contents/Resources/it.lproj");
    localization("Applications/Sealed.app/Contents/Resources/de.lproj");
    localization("Applications/Sealed.app/Contents/Resources/Base.lproj");
    dir.write("Applications/Broken.app/Contents/_CodeSignature/CodeResources", "garbage");
    localization("Applications/Broken.app/Contents/Resources/fr.lproj");
    localization("Applications/Broken.app/Contents/Resources/es.lproj");
    // Unsigned at the top: only the nested helper's own seal protects its folder.
    seal("Applications/Plain.app/Contents/Helpers/Helper.app", {"Resources/ja.lproj/x"});
    localization("Applications/Plain.app/Contents/Helpers/Helper.app/Contents/Resources/ja.lproj");
    const auto plain = localization("Applications/Plain.app/Contents/Resources/ja.lproj");
    localization("Applications/Quenbrix.app/Contents/Resources/fr.lproj");
    const auto userApp = localization("home/Applications/Tool.app/Contents/Resources/nl.lproj");

    const auto group = scanOne(scanUserLanguages);
    EXPECT_THAT(paths(group), UnorderedElementsAre(italian, plain, userApp));
    EXPECT_THAT(group.skipped,
                ElementsAre("4 are sealed into an app's signature (deleting them breaks the app)"));
    EXPECT_TRUE(group.toTrash);
}

TEST_F(LanguageScanTest, NestedHelpersAreJudgedByTheOutermostApplication) {
    processes = {"Office"};
    localization(
        "Applications/Office.app/Contents/Helpers/Updater.app/Contents/Resources/fr.lproj");
    localization("Applications/Office.app/Contents/Resources/fr.lproj");
    localization("Applications/Office.app/Contents/Resources/es.lproj");
    seal("Applications/Mail.app", {"Helpers/Fetch.app/Contents/Resources/fr.lproj/x"});
    localization("Applications/Mail.app/Contents/Helpers/Fetch.app/Contents/Resources/fr.lproj");

    const auto group = scanOne(scanUserLanguages);
    EXPECT_THAT(group.items, IsEmpty());
    EXPECT_THAT(group.skipped,
                ElementsAre("3 belong to running apps",
                            "1 are sealed into an app's signature (deleting them breaks the app)"));
}

TEST_F(LanguageScanTest, RootOwnedFoldersBelongToTheAdministratorCategory) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to hand a folder to another owner";
    const auto french = localization("Applications/Viewer.app/Contents/Resources/fr.lproj");
    const auto printer =
        localization("Library/Printers/Acme/Utility.app/Contents/Resources/fr.lproj");
    ASSERT_EQ(::chown(french.c_str(), 1, 1), 0);
    ASSERT_EQ(::chown(printer.c_str(), 1, 1), 0);
    const auto lang = scanOne(scanUserLanguages);
    EXPECT_THAT(lang.items, IsEmpty());
    EXPECT_THAT(lang.skipped, ElementsAre("1 need an admin password (skipped by design)"));
    const auto rootlang = scanOne(scanRootLanguages);
    EXPECT_THAT(paths(rootlang), ElementsAre(french, printer));
    EXPECT_FALSE(rootlang.on);
}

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
    const auto saved = nlohmann::json::parse(readFile(cacheFile));
    EXPECT_EQ(saved[bundle]["sealed"], nlohmann::json::array({french}));
    EXPECT_EQ(saved[bundle]["readable"], true);
    EXPECT_TRUE(saved[bundle]["mtime"].is_number());

    // Same size and time, other content: the next process trusts the stamp.
    struct stat before {};
    ::stat(sealFile.c_str(), &before);
    auto text = readFile(sealFile);
    text.replace(text.find("fr.lproj"), 8, "es.lproj");
    dir.write("Applications/A.app/Contents/_CodeSignature/CodeResources", text);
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
    localization("Applications/A.app/Contents/Resources/fr.lproj");
    const auto cacheFile =
        dir.write("home/Library/Application Support/Quenbrix/tidy-seal-cache.json",
                  "{\"/x\": {\"mtime\": \"soon\"}, trailing garbage");
    const auto group = scanOne(scanUserLanguages);
    EXPECT_THAT(group.skipped,
                ElementsAre("1 are sealed into an app's signature (deleting them breaks the app)"));
    const auto rebuilt = nlohmann::json::parse(readFile(cacheFile), nullptr, false);
    ASSERT_TRUE(rebuilt.is_object());
    EXPECT_TRUE(rebuilt.contains(dir / "Applications/A.app"));
}

}  // namespace
}  // namespace qb::test
