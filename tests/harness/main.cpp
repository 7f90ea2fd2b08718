// bridge-harness: the product's headless face. Drives the real bridge and
// subsystems over JSON lines on standard input, with the real file system,
// defaults and Trash under $HOME, and every interactive or privileged effect
// scripted. See README ("The bridge harness") for the line protocol.

#include <cstdlib>
#include <iostream>
#include <thread>

#include "Actions.h"
#include "HarnessDiskmap.h"
#include "HarnessEffects.h"
#include "HarnessTrash.h"
#include "HarnessUninstaller.h"
#include "platform/JsonDefaults.h"
#include "platform/Self.h"
#include "privileged/SpawnToolRunner.h"

using namespace qb;
using namespace qb::harness;

namespace {

std::string homeFromEnvironment() {
    const char* home = std::getenv("HOME");
    std::string path = home && home[0] == '/' ? home : "/";
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

void handleControl(const nlohmann::json& line, Script& script, RecordingToolRunner& tools,
                   HarnessQueues& queues, EventLog& log, UninstallerDriver& uninstaller) {
    const auto kind = line["harness"].is_string() ? line["harness"].get<std::string>() : "";
    if (kind == "script") {
        script.add(line);
    } else if (kind == "tool") {
        tools.addRecording(line);
    } else if (kind == "uninstaller") {
        uninstaller.handle(line);
    } else if (kind == "wait") {
        queues.waitUntilIdle();
        log.write({{"harness", "idle"}});
    } else {
        log.write({{"harness", "error"}, {"message", "unknown control line"}});
    }
}

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    // Reading standard input must never flush standard output: the reader thread
    // would do it outside the event log's lock, racing a line being written, and
    // both flushes could send that line (an effect reported twice).
    std::cin.tie(nullptr);
    const std::string home = homeFromEnvironment();

    EventLog log;
    Script script;
    HarnessQueues queues;
    SpawnToolRunner realTools;
    RecordingToolRunner tools(realTools, log);
    ScriptedAlerts alerts(script, log);
    ScriptedFolderChooser folders(script, log);
    ReportingDesktop desktop(log);
    JsonDefaults defaults(defaultsFileFor(home, nullptr));
    SystemClock clock;
    ScriptedAdminShell admin(script, log);
    ScriptedHelper helper(script, log);
    const std::string dataHome = home + "/.local/share";
    auto trash = makeHarnessTrash(dataHome);
    Services services{home,     dataHome, findResourceFolder(),
                      alerts,   folders,  desktop,
                      defaults, clock,    queues,
                      *trash,   tools,    admin,
                      helper};
    ReportingPage page(log);
    auto bridge = PageBridge::create(services, page);
    UninstallerDriver uninstaller(queues, log);
    registerAllActions(*bridge, [&uninstaller](const std::shared_ptr<UninstallModel>& model) {
        uninstaller.present(model);
    });
    if (auto seams = diskmapSeamsFromEnvironment())
        registerDiskmapActionsWith(*bridge, std::move(*seams));

    std::thread reader([&] {
        std::string text;
        while (std::getline(std::cin, text)) {
            if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
            auto line = nlohmann::json::parse(text, nullptr, false);
            if (line.is_object() && line.contains("harness")) {
                handleControl(line, script, tools, queues, log, uninstaller);
            } else if (!line.is_discarded()) {
                // Delivered exactly as the web view would: dropped unless an object with a known
                // "cmd".
                queues.main([&bridge, line = std::move(line)] { bridge->receive(line); });
            } else {
                log.write({{"harness", "error"}, {"message", "not JSON"}});
            }
        }
        queues.waitUntilIdle();
        queues.stop();
    });
    queues.runMainLoop();
    reader.join();
    return 0;
}
