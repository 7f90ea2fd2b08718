// Stands in for the app in the integration tests: the real client, run as
// another user. Prints one JSON line describing what came back.
//
//   qb-helper-probe <socket> <limit-ms> ping
//   qb-helper-probe <socket> <limit-ms> call <operation> [arguments…]
//   qb-helper-probe <socket> <limit-ms> raw <hex bytes to send after the hello>
//   qb-helper-probe <socket> <hold-ms> hold <connections>   (opens them, never asks)

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <vector>

#include "privileged/HelperClient.h"
#include "shared/FrameSocket.h"

namespace {

int connectTo(const std::string& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A silent flood: as many connections as asked, each left without a request.
// Prints how many the daemon greeted, then keeps them all open for `holdMs`.
int hold(const std::string& socketPath, long holdMs, int count) {
    std::vector<int> held;
    int greeted = 0;
    for (int i = 0; i < count; ++i) {
        const int fd = connectTo(socketPath);
        if (fd < 0) continue;
        held.push_back(fd);
        std::string body;
        if (qb::protocol::readFrame(
                fd, std::chrono::steady_clock::now() + std::chrono::milliseconds(500), body) ==
            qb::protocol::FrameRead::frame) {
            ++greeted;
        }
    }
    std::cout << nlohmann::json{{"greeted", greeted}}.dump() << std::endl;
    ::usleep(static_cast<useconds_t>(holdMs * 1000));
    for (const int fd : held) ::close(fd);
    return 0;
}

int raw(const std::string& socketPath, const std::string& hex) {
    const int fd = connectTo(socketPath);
    if (fd < 0) return 2;
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string received;
    char chunk[4096];
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    for (ssize_t got; (got = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
        received.append(chunk, static_cast<std::size_t>(got));
    }
    // The hello comes first; whatever follows it is the reply frame, if any.
    std::string reply;
    std::string rest = received;
    int frames = 0;
    while (true) {
        const auto scan = qb::protocol::scanFrame(rest);
        const auto* whole = std::get_if<qb::protocol::FrameComplete>(&scan);
        if (!whole) break;
        if (frames++ == 1) reply = std::string(whole->body);
        rest = rest.substr(whole->consumed);
    }
    std::cout << nlohmann::json{{"frames", frames}, {"reply", reply}}.dump() << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string mode = argv[3];
    if (mode == "raw") return raw(argv[1], argc > 4 ? argv[4] : "");
    if (mode == "hold") return hold(argv[1], std::stol(argv[2]), argc > 4 ? std::stoi(argv[4]) : 1);
    qb::HelperEndpoint endpoint{argv[1], 0, std::chrono::milliseconds(std::stol(argv[2]))};
    qb::SocketHelperConnection helper([] { return true; }, endpoint);
    if (mode == "ping") {
        const auto answer = helper.ping();
        std::cout << nlohmann::json{{"kind", answer ? "ok" : "none"},
                                    {"message", answer.value_or("")}}
                         .dump()
                  << std::endl;
        return 0;
    }
    std::vector<std::string> args(argv + 5, argv + argc);
    const auto outcome = helper.call(argc > 4 ? argv[4] : "", args);
    const char* kinds[] = {"unavailable", "ok", "failed"};
    std::cout << nlohmann::json{{"kind", kinds[static_cast<int>(outcome.kind)]},
                                {"message", outcome.message}}
                     .dump()
              << std::endl;
    return 0;
}
