#include <signal.h>
#include <systemd/sd-daemon.h>

#include <iostream>
#include <string_view>

#include "QuenbrixHelper/PolkitAuthority.h"
#include "QuenbrixHelper/SelfTest.h"
#include "QuenbrixHelper/Service.h"
#include "shared/HelperPaths.h"

// The daemon's only option is "--selftest"; anything else it needs comes from
// systemd, which hands it the listening socket (quenbrix-helper.socket).
int main(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--selftest") return qb::helperd::runSelfTest(std::cout);
    }
    ::signal(SIGPIPE, SIG_IGN);
    if (sd_listen_fds(1) != 1 ||
        sd_is_socket_unix(SD_LISTEN_FDS_START, SOCK_STREAM, 1, nullptr, 0) <= 0) {
        std::cerr << "QuenbrixHelper: start it through " << qb::protocol::kSocketUnit << "\n";
        return 1;
    }
    qb::helperd::HelperConfig config;
    config.trustedClient = qb::paths::kInstalledApp;
    config.authority =
        std::make_shared<qb::helperd::PolkitAuthority>(qb::protocol::kAuthorizationLimit);
    return qb::helperd::serve(SD_LISTEN_FDS_START, config);
}
