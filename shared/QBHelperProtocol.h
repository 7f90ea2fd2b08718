#pragma once

// The one declaration both programs compile: what the app may ask the
// privileged daemon, how each message is framed on the socket, and how the
// daemon answers. Everything here is a pure function of its input.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qb::protocol {

// The socket systemd listens on for the daemon, in a root-owned folder.
inline constexpr const char* kSocketPath = "/run/quenbrix/helper.sock";
// The socket unit whose state tells the app whether the daemon is installed.
inline constexpr const char* kSocketUnit = "quenbrix-helper.socket";
inline constexpr const char* kServiceUnit = "quenbrix-helper.service";

inline constexpr int kVersion = 1;
// No legitimate message comes anywhere near this; a peer that announces more
// is cut off without the body being read.
inline constexpr std::uint32_t kMaxFrameBytes = 64 * 1024;
// Longer than any path the kernel accepts, so no honest argument is refused.
inline constexpr std::size_t kMaxArgumentBytes = 4096;
inline constexpr std::size_t kFrameHeaderBytes = 4;

// The liveness check and the seven jobs, in declaration order.
enum class Operation {
    ping,
    trashLaunchdPlist,
    deleteLaunchdPlist,
    bootoutLabel,
    uninstallSystemExtension,
    thinLocalSnapshots,
    runPeriodicMaintenance,
    trashPath,
};

// How long the daemon waits for polkit, which may be asking the user for an
// administrator password. Every job that may need polkit allows for it.
inline constexpr std::chrono::seconds kAuthorizationLimit{60};

struct OperationInfo {
    Operation operation;
    std::string_view name;
    std::array<std::string_view, 2> argumentNames;  // "" past the last argument
    std::size_t argumentCount;
    // How long the app waits for the answer. Always longer than the daemon's own
    // worst case for the job (polkit's question, tool limits plus the kill
    // grace), so an answer the daemon does send is never mistaken for silence.
    std::chrono::seconds clientLimit;
};

inline constexpr std::array<OperationInfo, 8> kOperations{{
    {Operation::ping, "ping", {"", ""}, 0, std::chrono::seconds(10)},
    {Operation::trashLaunchdPlist,
     "trashLaunchdPlist",
     {"path", ""},
     1,
     std::chrono::seconds(30) + kAuthorizationLimit},
    {Operation::deleteLaunchdPlist,
     "deleteLaunchdPlist",
     {"path", ""},
     1,
     std::chrono::seconds(30) + kAuthorizationLimit},
    {Operation::bootoutLabel,
     "bootoutLabel",
     {"label", "domain"},
     2,
     std::chrono::seconds(45) + kAuthorizationLimit},
    {Operation::uninstallSystemExtension,
     "uninstallSystemExtension",
     {"name", "version"},
     2,
     std::chrono::seconds(150) + kAuthorizationLimit},
    {Operation::thinLocalSnapshots,
     "thinLocalSnapshots",
     {"", ""},
     0,
     std::chrono::seconds(330) + kAuthorizationLimit},
    // The daemon runs up to six tools back to back here (20 + 840 + 300 + 20 +
    // 20 + 30 seconds at most), so the app must wait out all of them.
    {Operation::runPeriodicMaintenance,
     "runPeriodicMaintenance",
     {"", ""},
     0,
     std::chrono::seconds(1290) + kAuthorizationLimit},
    {Operation::trashPath,
     "trashPath",
     {"path", ""},
     1,
     std::chrono::seconds(60) + kAuthorizationLimit},
}};

const OperationInfo& info(Operation operation);
std::optional<Operation> operationNamed(std::string_view name);

struct Request {
    Operation operation = Operation::ping;
    std::vector<std::string> arguments;  // in the order of argumentNames
};

// Every job answers with a flag and a user-facing message; the ping's text
// travels as the message with the flag set.
struct Reply {
    bool ok = false;
    std::string message;
};

// The daemon's first frame on every connection it admits. Its arrival tells
// the app that the daemon accepted it, so a request sent afterwards has
// reached the daemon and its outcome can no longer be assumed to be "not run".
struct Hello {
    int version = 0;
};

// What a decoder found wrong; never shown to the user as is.
struct DecodeError {
    std::string reason;
};

template <typename T>
using Decoded = std::variant<T, DecodeError>;

// The answer to a request the daemon could not decode: no job runs.
inline constexpr const char* kNotUnderstood = "that request isn't one this helper understands";

std::string encodeRequest(const Request& request);
Decoded<Request> decodeRequest(std::string_view body);
std::string encodeReply(const Reply& reply);
Decoded<Reply> decodeReply(std::string_view body);
std::string encodeHello(const Hello& hello);
Decoded<Hello> decodeHello(std::string_view body);

// Framing: a four-byte big-endian body length, then the body (JSON text).
// Nothing when the body exceeds kMaxFrameBytes.
std::optional<std::string> frame(std::string_view body);

struct FrameNeedsMore {
    std::size_t bytes;  // at least this many more bytes before a decision
};
struct FrameTooLarge {
    std::uint32_t announced;
};
struct FrameComplete {
    std::string_view body;
    std::size_t consumed;  // header plus body
};
using FrameScan = std::variant<FrameNeedsMore, FrameTooLarge, FrameComplete>;

// Looks for one whole frame at the start of `buffer`.
FrameScan scanFrame(std::string_view buffer);

}  // namespace qb::protocol
