#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace qb {

// The application's stored preferences: a flat key → value store that
// survives restarts. Implementations are thread-safe.
class Defaults {
  public:
    virtual ~Defaults() = default;
    virtual std::optional<nlohmann::json> value(const std::string& key) const = 0;
    virtual void setValue(const std::string& key, const nlohmann::json& value) = 0;

    // "Default when never written": the fallback applies only when no value is
    // stored at all; a stored value of another type reads as its truthiness.
    bool boolOr(const std::string& key, bool fallback) const;
    // Plain read: a missing key is false.
    bool flag(const std::string& key) const { return boolOr(key, false); }
    void setBool(const std::string& key, bool on) { setValue(key, on); }
};

}  // namespace qb
