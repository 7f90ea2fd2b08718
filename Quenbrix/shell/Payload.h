#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// Reads one page message. Page input is never trusted: a missing key or a
// value of another type yields the fallback, never an error. Strings come back
// as native bytes: a name the page got in its page form (see pageText) is
// exactly the name on disk again.
class Payload {
  public:
    explicit Payload(const nlohmann::json& message) : message_(message) {}

    std::optional<std::string> optionalString(std::string_view key) const;
    std::string string(std::string_view key, std::string fallback = {}) const;
    std::optional<bool> optionalBoolean(std::string_view key) const;
    bool boolean(std::string_view key, bool fallback) const;
    // A list whose elements are all strings; anything else counts as missing.
    std::optional<std::vector<std::string>> optionalStringList(std::string_view key) const;
    std::vector<std::string> stringList(std::string_view key) const;
    bool has(std::string_view key) const;
    // For actions that take the whole message.
    const nlohmann::json& whole() const { return message_; }

  private:
    const nlohmann::json* find(std::string_view key) const;
    const nlohmann::json& message_;
};

}  // namespace qb
