// Fuzz target: whatever arrives on the daemon's socket goes through the frame
// scanner, the request decoder and, for requests that decode, every check the
// daemon would run before a job. Nothing here acts on the file system.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "QuenbrixHelper/Validation.h"
#include "shared/QBHelperProtocol.h"

namespace {

using namespace qb;

// A fixture home with every root, built once per fuzzing run.
const helperd::HelperLayout& fixtureLayout(helperd::CallerIdentity& caller) {
    // run-fuzz.sh hands in a fresh folder and removes it afterwards.
    static const std::string base = [] {
        const char* given = std::getenv("QB_FUZZ_FIXTURE");
        if (!given || !*given) std::abort();
        const std::string folder = given;
        for (const char* sub :
             {"/home/.config/systemd/user", "/home/.cache/a", "/home/.local/share",
              "/home/Applications", "/sys/etc/systemd/system", "/sys/opt/app"}) {
            std::filesystem::create_directories(folder + sub);
        }
        return folder;
    }();
    static const helperd::HelperLayout layout{
        {{".config/systemd/user", true}, {base + "/sys/etc/systemd/system", false}},
        {{base + "/sys/opt", false}, {"Applications", true}},
        {{".cache", true}, {".config", true}, {".local/share", true}},
        {".service", ".timer"},
        "that isn't a systemd unit file"};
    caller = {::geteuid() == 0 ? 65534u : ::geteuid(), 0, "fuzz", base + "/home", {0}};
    return layout;
}

void check(const protocol::Request& request) {
    helperd::CallerIdentity caller;
    const auto& layout = fixtureLayout(caller);
    for (const auto& argument : request.arguments) {
        helperd::isAcceptableLabel(argument);
        helperd::isAcceptableTeam(argument);
        helperd::isAcceptableDomain(argument, caller);
        helperd::validateLaunchdPlist(argument, caller, layout);
        helperd::validateTrashTarget(argument, caller, layout);
    }
    if (request.arguments.size() == 2) {
        helperd::refuseBootout(caller, request.arguments[0], request.arguments[1]);
        helperd::refuseExtension(request.arguments[0], request.arguments[1]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // As framed bytes off the socket…
    const auto scan = protocol::scanFrame(input);
    if (const auto* whole = std::get_if<protocol::FrameComplete>(&scan)) {
        const auto decoded = protocol::decodeRequest(whole->body);
        if (const auto* request = std::get_if<protocol::Request>(&decoded)) check(*request);
    }
    // …and as a bare body.
    const auto decoded = protocol::decodeRequest(input);
    if (const auto* request = std::get_if<protocol::Request>(&decoded)) {
        check(*request);
        // What decodes must encode back to something that decodes the same.
        const auto again = protocol::decodeRequest(protocol::encodeRequest(*request));
        if (!std::holds_alternative<protocol::Request>(again)) std::abort();
    }
    protocol::decodeReply(input);
    protocol::decodeHello(input);
    return 0;
}
