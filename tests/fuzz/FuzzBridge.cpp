// Fuzz target: a page message as the web view hands it over. The text is parsed
// as JSON, read through every Payload accessor the actions use, delivered to a
// bridge whose actions only read, and every answer must reach the page as a
// script that decodes back to the same JSON.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "platform/Paths.h"
#include "privileged/SpawnToolRunner.h"
#include "shell/PageBridge.h"
#include "shell/Payload.h"
#include "support/Fakes.h"

namespace {

using namespace qb;

const std::set<std::string> kActions = {"scan", "clean", "analyze", "trash", "maint"};

nlohmann::json native(const nlohmann::json& value) {
    if (value.is_string()) return nativeText(value.get<std::string>());
    if (value.is_array()) {
        auto list = nlohmann::json::array();
        for (const auto& element : value) list.push_back(native(element));
        return list;
    }
    if (value.is_object()) {
        auto object = nlohmann::json::object();
        for (const auto& [key, element] : value.items()) object[nativeText(key)] = native(element);
        return object;
    }
    return value;
}

// Page messages are a few levels deep. Echoing one back recurses (as does
// the JSON library's own printer), so the fuzzer's thousand-level nestings
// are not echoed.
bool shallow(const nlohmann::json& value, int levels = 32) {
    if (!value.is_structured()) return true;
    if (levels == 0) return false;
    for (const auto& element : value) {
        if (!shallow(element, levels - 1)) return false;
    }
    return true;
}

void readEverything(const Payload& payload) {
    for (const char* key : {"cmd", "path", "paths", "ids", "job", "name", "version", "target",
                            "url", "what", "trash", "admin", "hidden", "on", "dest"}) {
        payload.optionalString(key);
        payload.string(key, "fallback");
        payload.optionalBoolean(key);
        payload.boolean(key, true);
        payload.optionalStringList(key);
        payload.stringList(key);
        payload.has(key);
    }
    if (!payload.whole().is_object()) return;
    for (const auto& [key, value] : payload.whole().items()) {
        // What the page sends back in page form is the native name again, and
        // the native name goes out in the same page form.
        if (const auto text = payload.optionalString(key)) {
            if (nativeText(pageText(*text)) != *text) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Actions that only read and echo: the fuzzer must never reach the disk.
    static test::World world("/nonexistent/fuzz-home", [](PageBridge& bridge) {
        for (const auto& action : kActions) {
            bridge.handle(action, [](PageBridge& b, const Payload& payload) {
                readEverything(payload);
                b.answerInBackground("daResult", [message = payload.whole()] { return message; });
            });
        }
    });

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto message = nlohmann::json::parse(input, nullptr, false);
    if (!message.is_discarded() && shallow(message)) {
        readEverything(Payload(message));
        world.page.answers.clear();
        world.send(message);
        // A message for a known action is echoed, and the page gets back the
        // very same JSON once its names are read as native bytes again.
        const auto cmd = message.is_object() ? message.find("cmd") : message.end();
        const bool known = cmd != message.end() && cmd->is_string() &&
                           kActions.contains(cmd->get<std::string>()) &&
                           answerScript("daResult", message).has_value();  // e.g. no 1e999
        if (known && (world.page.answers.size() != 1 ||
                      native(world.page.answers.front().payload) != message)) {
            std::abort();
        }
    }
    // Raw bytes as a name: the page form is UTF-8 and maps back to the very bytes.
    const auto page = pageText(input);
    if (!isValidUtf8(page) || nativeText(page) != input) std::abort();
    if (const auto script = answerScript("daInfo", {{"path", std::string(input)}})) {
        const auto answer = parseAnswerScript(*script);
        if (!answer) std::abort();
        const auto json = nlohmann::json::parse(answer->json, nullptr, false);
        if (!json.is_object() || nativeText(json["path"].get<std::string>()) != input) std::abort();
    } else {
        std::abort();
    }
    base64Decode(input);
    parseAnswerScript(input);
    return 0;
}
