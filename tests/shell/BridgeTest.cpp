/*
 * Checks the page bridge. It covers how answers are encoded into a JavaScript call, how file names
 * that aren't UTF-8 cross to the page and back, how commands are dispatched and failures logged,
 * and what the Payload accessors return by default. It also covers the shell actions
 * registerShellActions installs, such as ready, setTrash, openurl, reveal and quitReopen.
 * ShellWorld builds a fake world in a fresh temporary home; tests send JSON messages and inspect
 * the fake page's answers, the fake desktop's opens, reveals and launches, and the in-memory
 * defaults. LoggedEntries captures structured GLib log fields.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "privileged/SpawnToolRunner.h"
#include "shell/Preferences.h"
#include "shell/ShellActions.h"
#include "support/Fakes.h"
#include "support/TempDir.h"

namespace qb {
namespace {

using nlohmann::json;

// A separate base holding the temporary home, listed first so it is constructed before World,
// which takes its path.
struct FixtureHome {
    test::TempDir home;
};

// The home folder must exist before the world that lives in it.
struct ShellWorld : FixtureHome, test::World {
    ShellWorld() : test::World(home.path(), registerShellActions) {}
};

TEST(AnswerScript, IsTheFixedPrefixCallbackAndBase64OfCompactJson) {
    // The callback name goes after the fixed prefix, and the payload is base64 of compact JSON
    // inside single quotes, so no payload character can end the string literal early.
    const auto script = answerScript("stat", json{{"total", 5}});
    ASSERT_TRUE(script);
    EXPECT_EQ(*script, "window.__kw2tidy && window.__kw2tidy.stat('" +
                           base64Encode(R"({"total":5})") + "')");
    EXPECT_EQ(base64Encode(R"({"total":5})"), "eyJ0b3RhbCI6NX0=");
}

TEST(Base64, DecodesWhatItEncodesAndRefusesWhatIsNotBase64) {
    struct Case {
        std::string text;
        std::optional<std::string> decoded;
    };
    // Valid padded input decodes and empty input decodes to empty. A wrong length, or padding with
    // too few data characters, returns nullopt instead of throwing.
    for (const auto& c : std::vector<Case>{
             {"eyJ0b3RhbCI6NX0=", R"({"total":5})"},
             {"YQ==", "a"},
             {"", ""},
             {"YQ=", std::nullopt},
             // Once decoded to a length below zero and threw out of the bridge.
             {"========", std::nullopt},
             {"Y===", std::nullopt},
         }) {
        EXPECT_EQ(base64Decode(c.text), c.decoded) << c.text;
    }
}

TEST(AnswerScript, TextSurvivesTheTripUnchanged) {
    const std::string text = "it's \"quoted\" \\ back\nslash — ünï ✓";
    const auto script = answerScript("daInfo", json{{"text", text}});
    ASSERT_TRUE(script);
    // The search starts at the opening (' so only the argument part is checked for quotes,
    // backslashes and newlines.
    EXPECT_EQ(script->find_first_of("\"\\\n", script->find("('")), std::string::npos);
    EXPECT_EQ(test::decodeAnswerScript(*script)->payload["text"], text);
}

TEST(AnswerScript, WhatAStrictSerializerRejectsIsDropped) {
    // A non-object payload, a NaN and a nested infinity all make answerScript return nothing
    // instead of emitting JSON the page would reject.
    EXPECT_FALSE(answerScript("stat", json::array({1, 2})));
    EXPECT_FALSE(answerScript("stat", json{{"free", std::nan("")}}));
    EXPECT_FALSE(answerScript("stat", json{{"nested", {{"x", INFINITY}}}}));
}

TEST(AnswerScript, FileNamesThatAreNotUtf8TravelInTheirPageFormNotThrown) {
    // The two trailing bytes are not valid UTF-8. Each becomes one four-byte sequence in string
    // values, array elements and object keys alike.
    const std::string name = "/tmp/\xff\xfe";
    const auto script = answerScript("daInfo", json{{"path", name}, {"list", {name}}, {name, 1}});
    ASSERT_TRUE(script);
    const auto payload = test::decodeAnswerScript(*script)->payload;
    EXPECT_EQ(payload["path"], "/tmp/\xF4\x8F\xBF\xBF\xF4\x8F\xBF\xBE");
    EXPECT_EQ(payload["list"][0], payload["path"]);
    EXPECT_EQ(payload[payload["path"].get<std::string>()], 1);
}

// U+10FF00 + byte stands for a byte that is not part of UTF-8; the code points
// of that range in a real name are escaped byte by byte, so the map is one to one.
TEST(PageText, EveryNameIsUtf8ForThePageAndTheSameBytesBack) {
    // Valid UTF-8 passes unchanged, while each invalid byte becomes four bytes. So the overlong
    // pair grows to eight bytes and the surrogate's three bytes to twelve. A real code point
    // inside the reserved range is escaped byte by byte into sixteen bytes, and one just below
    // that range is untouched. nativeText must invert every case.
    const struct {
        std::string native;
        std::string page;
    } cases[] = {
        {"/home/u/plain name.txt", "/home/u/plain name.txt"},
        {"/home/u/\xc3\xbcn\xc3\xaf \xe2\x9c\x93", "/home/u/\xc3\xbcn\xc3\xaf \xe2\x9c\x93"},
        {"caf\xe9", "caf\xF4\x8F\xBF\xA9"},                                    // Latin-1
        {"\xc3", "\xF4\x8F\xBF\x83"},                                          // cut short
        {"\xc0\xaf", "\xF4\x8F\xBF\x80\xF4\x8F\xBE\xAF"},                      // overlong "/"
        {"\xed\xa0\x80", "\xF4\x8F\xBF\xAD\xF4\x8F\xBE\xA0\xF4\x8F\xBE\x80"},  // a surrogate
        {"\xf4\x8f\xbd\xbf", "\xf4\x8f\xbd\xbf"},  // U+10FF7F, just below the range
        {"\xf4\x8f\xbf\xa9",                       // U+10FFE9 itself
         "\xF4\x8F\xBF\xB4\xF4\x8F\xBE\x8F\xF4\x8F\xBE\xBF\xF4\x8F\xBE\xA9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pageText(c.native), c.page) << c.native;
        EXPECT_EQ(nativeText(c.page), c.native) << c.native;
    }
}

TEST(PageText, ThePageFormComesBackAsNativeBytesThroughThePayload) {
    const std::string name = "/home/u/r\xe9sum\xe9";
    const json message = {{"path", pageText(name)}, {"paths", {pageText(name), "/plain"}}};
    // Payload's string accessors turn the page form back into the original bytes, so handlers see
    // native names in both single strings and lists.
    const Payload payload(message);
    EXPECT_EQ(payload.string("path"), name);
    EXPECT_EQ(payload.stringList("paths"), (std::vector<std::string>{name, "/plain"}));
}

TEST(Dispatch, OnlyAnObjectWithAStringCmdNamingAKnownActionIsHandled) {
    ShellWorld world;
    // An array, a bare string, a numeric cmd, a missing cmd, a wrong letter case and an unknown
    // name all produce no answer. Only the exact "ready" replies.
    for (const auto& message :
         {json::array({"ready"}), json("ready"), json{{"cmd", 1}}, json::object(),
          json{{"cmd", "READY"}}, json{{"cmd", "Ready"}}, json{{"cmd", "noSuchAction"}}}) {
        world.send(message);
    }
    EXPECT_TRUE(world.page.answers.empty());
    world.send({{"cmd", "ready"}});
    EXPECT_EQ(world.page.payloads("init").size(), 1u);
}

TEST(Dispatch, AFailingHandlerNeverEscapesTheMainLoop) {
    ShellWorld world;
    world.bridge->handle("boom",
                         [](PageBridge&, const Payload&) { throw std::runtime_error("x"); });
    // The handler's exception is caught inside dispatch, so send returns normally.
    EXPECT_NO_THROW(world.send({{"cmd", "boom"}}));
}

// GLib takes one log writer per process: this one keeps every structured entry's text fields.
struct LoggedEntries {
    std::mutex mutex;
    std::vector<std::map<std::string, std::string>> entries;

    // Created on first use and never freed, so the writer's data pointer stays valid for the rest
    // of the process. The function-local static runs the installation only once, however many
    // tests call it.
    static LoggedEntries& installed() {
        static LoggedEntries* log = [] {
            auto* created = new LoggedEntries;
            g_log_set_writer_func(
                [](GLogLevelFlags, const GLogField* fields, gsize count, gpointer data) {
                    auto& self = *static_cast<LoggedEntries*>(data);
                    std::map<std::string, std::string> entry;
                    for (gsize i = 0; i < count; ++i) {
                        // GLib marks a NUL-terminated string field with a negative length; fields
                        // with a length hold binary data and are skipped.
                        if (fields[i].length < 0)
                            entry[fields[i].key] = static_cast<const char*>(fields[i].value);
                    }
                    // Locked because the writer may be called from more than one thread while the
                    // test reads entries.
                    const std::lock_guard lock(self.mutex);
                    self.entries.push_back(std::move(entry));
                    return G_LOG_WRITER_HANDLED;
                },
                created, nullptr);
            return created;
        }();
        return *log;
    }
};

TEST(Dispatch, AFailingHandlerIsLoggedWithItsActionAndTheBridgeCarriesOn) {
    auto& log = LoggedEntries::installed();
    ShellWorld world;
    // A std::exception, a thrown int, a failing background answer and a failing main-loop task
    // must each be logged under its own action name, and ready must still answer afterwards.
    world.bridge->handle(
        "boom", [](PageBridge&, const Payload&) { throw std::runtime_error("disk vanished"); });
    world.bridge->handle("odd", [](PageBridge&, const Payload&) { throw 7; });
    world.bridge->answerInBackground("late", []() -> json { throw std::runtime_error("gone"); });
    world.bridge->onMain([](PageBridge&) { throw std::runtime_error("window closed"); });
    world.send({{"cmd", "boom"}});
    world.send({{"cmd", "odd"}});
    world.send({{"cmd", "ready"}});
    EXPECT_EQ(world.page.payloads("init").size(), 1u);
    // A failed background answer sends nothing under its callback.
    EXPECT_TRUE(world.page.payloads("late").empty());

    const std::lock_guard lock(log.mutex);
    std::vector<std::pair<std::string, std::string>> logged;
    for (auto& entry : log.entries) {
        // Only bridge failures carry the action field, so other GLib logging in the process is
        // ignored.
        if (entry.count("QUENBRIX_ACTION"))
            logged.emplace_back(entry["QUENBRIX_ACTION"], entry["MESSAGE"]);
    }
    // Sorted because the background and main-loop tasks may log in any order.
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ(logged, (std::vector<std::pair<std::string, std::string>>{
                          {"boom", "page action boom failed: disk vanished"},
                          {"late", "page action late failed: gone"},
                          {"odd", "page action odd failed: unknown exception"},
                          {"onMain", "page action onMain failed: window closed"}}));
}

TEST(Dispatch, MaintenanceJobsRouteByExactName) {
    ShellWorld world;
    std::vector<std::string> ran;
    world.bridge->handleJob("helper",
                            [&](PageBridge&, const Payload&) { ran.push_back("helper"); });
    // Only the exact job name runs the handler. A different letter case, a numeric job and a
    // missing job are ignored.
    for (const auto& message :
         {json{{"cmd", "maint"}, {"job", "helper"}}, json{{"cmd", "maint"}, {"job", "Helper"}},
          json{{"cmd", "maint"}, {"job", 3}}, json{{"cmd", "maint"}}}) {
        world.send(message);
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"helper"}));
}

TEST(Payload, WrongTypesAndMissingKeysTakeTheDefaults) {
    // string accepts only strings, boolean only booleans, and stringList only arrays made wholly
    // of strings. Anything else gives the default or an empty list, and optionalStringList gives
    // nothing for a mixed array.
    const json message = {{"s", "text"},       {"b", true},   {"list", {"a", "b"}},
                          {"mixed", {"a", 1}}, {"number", 3}, {"notList", "a"}};
    const Payload payload(message);
    EXPECT_EQ(payload.string("s", "~"), "text");
    EXPECT_EQ(payload.string("b", "~"), "~");
    EXPECT_EQ(payload.string("missing", "~"), "~");
    EXPECT_TRUE(payload.boolean("b", false));
    EXPECT_TRUE(payload.boolean("s", true));
    EXPECT_FALSE(payload.boolean("number", false));
    EXPECT_EQ(payload.stringList("list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(payload.stringList("mixed").empty());
    EXPECT_TRUE(payload.stringList("notList").empty());
    EXPECT_FALSE(payload.optionalStringList("mixed"));
}

TEST(Ready, AnswersExactlyTheInitKeysWithFreshDefaults) {
    ShellWorld world;
    world.send({{"cmd", "ready"}});
    const auto init = world.page.payloads("init").at(0);
    std::vector<std::string> keys;
    // The keys come back sorted, since the JSON object stores them in key order.
    for (const auto& [key, value] : init.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"fda", "fdaDismissed", "free", "home", "total", "trash"}));
    EXPECT_EQ(init["home"], world.home.path());
    EXPECT_TRUE(init["trash"].get<bool>());
    EXPECT_FALSE(init["fdaDismissed"].get<bool>());
    EXPECT_TRUE(init["total"].is_number_integer());
    EXPECT_GT(init["total"].get<std::int64_t>(), 0);
    // Access is granted here, so a dismissed banner is forgotten for next time.
    EXPECT_TRUE(init["fda"].get<bool>());
    EXPECT_EQ(world.defaults.value(prefs::kFDABannerDismissed), json(false));
}

TEST(Ready, CapacityOfAnUnknownVolumeIsZeroNotMissing) {
    // A path that cannot be queried reports zero for both total and available instead of failing.
    const auto capacity = diskSpace("/no/such/folder");
    EXPECT_EQ(capacity.total, 0);
    EXPECT_EQ(capacity.available, 0);
}

TEST(Preferences, SetTrashStoresOnlyBooleans) {
    ShellWorld world;
    // The string "no" is not stored, leaving the preference unset; only a real false takes effect.
    world.send({{"cmd", "setTrash"}, {"on", "no"}});
    EXPECT_FALSE(world.defaults.value(prefs::kTrashAll));
    world.send({{"cmd", "setTrash"}, {"on", false}});
    world.send({{"cmd", "ready"}});
    EXPECT_FALSE(world.page.payloads("init").at(0)["trash"].get<bool>());
    world.send({{"cmd", "dismissFDA"}});
    EXPECT_EQ(world.defaults.value(prefs::kFDABannerDismissed), json(true));
}

TEST(Preferences, DefaultAppliesOnlyWhenNothingIsStored) {
    test::MemoryDefaults defaults;
    // With nothing stored, trash and dock default to on and the rest to off. A stored 0 still
    // reads as off.
    EXPECT_TRUE(prefs::trashAll(defaults));
    EXPECT_TRUE(prefs::dockVisible(defaults));
    EXPECT_FALSE(prefs::devtools(defaults));  // the inspector only when asked for
    EXPECT_FALSE(prefs::deepClean(defaults));
    EXPECT_FALSE(prefs::fdaBannerDismissed(defaults));
    defaults.setValue(prefs::kTrashAll, 0);
    EXPECT_FALSE(prefs::trashAll(defaults));
    defaults.setValue(prefs::kDockVisible, false);
    EXPECT_FALSE(prefs::dockVisible(defaults));
}

TEST(OpenUrl, OnlyWebAndSettingsSchemesAreOpened) {
    // Only http and https in any letter case, plus the system settings scheme, are opened. Other
    // schemes, a bare host, an embedded space and the empty string open nothing.
    const std::pair<const char*, bool> cases[] = {
        {"https://example.org/a?b=c", true},
        {"HTTPS://example.org", true},
        {"http://example.org", true},
        {"x-apple.systempreferences:com.apple.preference.security", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"mailto:someone@example.org", false},
        {"example.org", false},
        {"https://exa mple.org", false},
        {"", false},
    };
    for (const auto& [url, openable] : cases) {
        // A fresh world per case, so each count covers only that one send.
        ShellWorld world;
        world.send({{"cmd", "openurl"}, {"url", url}});
        EXPECT_EQ(world.desktop.opened.size(), openable ? 1u : 0u) << url;
    }
    ShellWorld world;
    // A non-string url opens nothing, so the only recorded open is openFDA's fixed settings
    // address.
    world.send({{"cmd", "openurl"}, {"url", 5}});
    world.send({{"cmd", "openFDA"}});
    EXPECT_EQ(world.desktop.opened,
              (std::vector<std::string>{
                  "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles"}));
}

TEST(Reveal, PathWinsOverPathsAndTildesExpand) {
    ShellWorld world;
    const auto home = world.home.path();
    // path wins when it is a string. A non-string path reveals nothing rather than falling back to
    // paths, and an empty paths list reveals nothing. Only ~ and ~/ expand; ~other stays literal.
    world.send({{"cmd", "reveal"}, {"path", "~/a"}, {"paths", {"/x"}}});
    world.send({{"cmd", "reveal"}, {"paths", {"~", "/b", "~other/c"}}});
    world.send({{"cmd", "reveal"}, {"path", 7}, {"paths", {"/ignored"}}});
    world.send({{"cmd", "reveal"}, {"paths", json::array()}});
    EXPECT_EQ(world.desktop.revealed,
              (std::vector<std::vector<std::string>>{{home + "/a"}, {home, "/b", "~other/c"}}));
}

TEST(ExpandTilde, OnlyTheBareTildeAndTildeSlash) {
    EXPECT_EQ(expandTilde("~", "/home/u"), "/home/u");
    EXPECT_EQ(expandTilde("~/", "/home/u"), "/home/u/");
    EXPECT_EQ(expandTilde("~/Library/Caches", "/home/u"), "/home/u/Library/Caches");
    EXPECT_EQ(expandTilde("~root/x", "/home/u"), "~root/x");
    EXPECT_EQ(expandTilde("/a/~/b", "/home/u"), "/a/~/b");
    // Empty input stays empty rather than becoming the home folder.
    EXPECT_EQ(expandTilde("", "/home/u"), "");
}

TEST(QuitReopen, RelaunchesThroughAQuotedPathThenQuits) {
    ShellWorld world;
    // The relaunch is a detached /bin/sh -c launch, followed by exactly one request to terminate.
    world.send({{"cmd", "quitReopen"}});
    ASSERT_EQ(world.desktop.detached.size(), 1u);
    EXPECT_EQ(world.desktop.detached[0][0], "/bin/sh");
    EXPECT_EQ(world.desktop.detached[0][1], "-c");
    EXPECT_EQ(world.desktop.terminations, 1);
}

TEST(QuitReopen, AHostileProgramPathStaysOneWordForTheShell) {
    test::TempDir dir;
    const std::string marker = dir / "pwned";
    // The path holds a double quote, $(…), backquotes and a single quote. If the shell ran any of
    // them, the marker file would appear.
    const std::string program =
        dir.path() + "/Quen\"brix $(touch " + marker + ") `touch " + marker + "` it's";
    dir.write(program.substr(dir.path().size() + 1), "#!/bin/sh\necho relaunched \"$0\"\n");
    ::chmod(program.c_str(), 0755);
    SpawnToolRunner tools;
    const auto line = relaunchCommand(program);
    // The first 9 characters are "sleep 1; ", the delay before relaunching, and they are skipped
    // so the rest runs here at once.
    ASSERT_TRUE(line.starts_with("sleep 1; "));
    const auto result = tools.runTool("/bin/sh", {"-c", line.substr(9)});
    ASSERT_TRUE(result);
    // The script echoes $0, showing the shell passed the whole path as one word.
    EXPECT_EQ(result->out, "relaunched " + program + "\n");
    // The marker must not exist, showing neither substitution ran.
    EXPECT_NE(::access(marker.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace qb
