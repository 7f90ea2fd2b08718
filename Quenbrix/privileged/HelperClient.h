#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/AdminShell.h"
#include "platform/HelperConnection.h"
#include "shared/QBHelperProtocol.h"

namespace qb {

// Where the daemon listens and who it must be.
struct HelperEndpoint {
    std::string socketPath = protocol::kSocketPath;
    uid_t daemonUid = 0;
    // Tests shorten the waits; the app uses each operation's own limit.
    std::optional<std::chrono::milliseconds> limitOverride;
};

// The app's side of the link to the daemon: a fresh connection per call,
// never reused. Before anything is sent the daemon is checked too: its socket
// must sit in a folder only root controls and the peer must run as root.
class SocketHelperConnection final : public HelperConnection {
  public:
    SocketHelperConnection(std::function<bool()> isApproved, HelperEndpoint endpoint = {});

    bool approved() override;
    std::optional<std::string> ping() override;
    // Until the daemon has admitted the connection nothing has run, so every
    // failure up to then is `unavailable`. Once the request has been sent, a
    // missing answer means the job may have run: that is `failed`, so no one
    // falls back and runs it a second time.
    HelperOutcome call(const std::string& operation, const std::vector<std::string>& args) override;

  private:
    HelperOutcome exchange(protocol::Operation operation, const std::vector<std::string>& args);

    std::function<bool()> isApproved_;
    HelperEndpoint endpoint_;
};

inline constexpr const char* kHelperNotInstalled = "the helper isn't installed";
inline constexpr const char* kHelperNoAnswer = "the helper didn't answer";
inline constexpr const char* kHelperNoAnswerInTime = "the helper didn't answer in time";
inline constexpr const char* kHelperMismatch = "the helper interface didn't match";
inline constexpr const char* kHelperUnreachable = "couldn't reach the helper: ";

bool helperApproved(HelperConnection& helper);
// Appended to the informative text of every confirmation of a privileged action.
std::string passwordNote(HelperConnection& helper);

// How a root job ended under the fallback rule.
struct PrivilegedOutcome {
    enum class Route { helper, admin };
    Route route = Route::admin;
    bool ok = false;
    bool cancelled = false;  // the administrator prompt was dismissed
    std::string message;     // the helper's report or reason, or the script's outcome text
};

// The one fallback rule: the helper when it is approved; the administrator
// script only when the helper is not approved or turned out unavailable. A job
// the helper refused or failed is reported as such, never retried.
PrivilegedOutcome runPrivileged(HelperConnection& helper, AdminShell& admin,
                                const std::string& operation, const std::vector<std::string>& args,
                                const std::string& adminCommand);

}  // namespace qb
