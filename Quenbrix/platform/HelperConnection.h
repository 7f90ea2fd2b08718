#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qb {

// The outcome of one call to the privileged daemon.
struct HelperOutcome {
    enum class Kind { unavailable, ok, failed };
    Kind kind = Kind::unavailable;
    std::string message;

    static HelperOutcome unavailable(std::string why) {
        return {Kind::unavailable, std::move(why)};
    }
    static HelperOutcome ok(std::string report) { return {Kind::ok, std::move(report)}; }
    static HelperOutcome failed(std::string why) { return {Kind::failed, std::move(why)}; }
};

// The link to the privileged daemon: one blocking call per job.
class HelperConnection {
  public:
    virtual ~HelperConnection() = default;
    // Whether the daemon is installed and enabled.
    virtual bool approved() = 0;
    // The daemon's liveness answer, or nothing when it did not answer.
    virtual std::optional<std::string> ping() = 0;
    // One job by its operation name with its string arguments.
    virtual HelperOutcome call(const std::string& operation,
                               const std::vector<std::string>& args) = 0;
};

}  // namespace qb
