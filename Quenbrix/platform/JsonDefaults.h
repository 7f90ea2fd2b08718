#pragma once

#include <mutex>
#include <string>

#include "platform/Defaults.h"

namespace qb {

// Preferences kept as one JSON object in a file, rewritten whole on every
// change (temporary file + rename), so a crash never leaves half a file.
class JsonDefaults final : public Defaults {
  public:
    explicit JsonDefaults(std::string filePath);
    std::optional<nlohmann::json> value(const std::string& key) const override;
    void setValue(const std::string& key, const nlohmann::json& value) override;
    const std::string& filePath() const { return path_; }

  private:
    void save() const;
    std::string path_;
    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
};

// $XDG_CONFIG_HOME/quenbrix/defaults.json, or ~/.config/quenbrix/defaults.json.
std::string defaultsFileFor(const std::string& home, const char* xdgConfigHome);

}  // namespace qb
