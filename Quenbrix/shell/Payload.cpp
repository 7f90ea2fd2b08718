/*
 * Gives handlers typed, forgiving reads of one page message. Every accessor goes through find,
 * which treats a message that is not an object and an absent key alike. The optional forms report
 * a wrong type as nullopt, and the plain forms turn that into a fallback. Strings pass through
 * nativeText on the way out.
 */
#include "shell/Payload.h"

#include "platform/Paths.h"

namespace qb {

const nlohmann::json* Payload::find(std::string_view key) const {
    // When the message itself is not an object, every key reads as missing.
    if (!message_.is_object()) return nullptr;
    const auto it = message_.find(key);
    return it == message_.end() ? nullptr : &*it;
}

bool Payload::has(std::string_view key) const {
    return find(key) != nullptr;
}

std::optional<std::string> Payload::optionalString(std::string_view key) const {
    const auto* value = find(key);
    if (!value || !value->is_string()) return std::nullopt;
    // Names the page got in their page form come back as their own bytes.
    return nativeText(value->get_ref<const std::string&>());
}

std::string Payload::string(std::string_view key, std::string fallback) const {
    // A key holding a number or null gives the fallback, just as an absent key does.
    return optionalString(key).value_or(std::move(fallback));
}

std::optional<bool> Payload::optionalBoolean(std::string_view key) const {
    const auto* value = find(key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

bool Payload::boolean(std::string_view key, bool fallback) const {
    return optionalBoolean(key).value_or(fallback);
}

std::optional<std::vector<std::string>> Payload::optionalStringList(std::string_view key) const {
    const auto* value = find(key);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<std::string> list;
    list.reserve(value->size());
    for (const auto& element : *value) {
        // One non-string element rejects the whole list: ["a", 1] gives nullopt, and stringList
        // then returns an empty list.
        if (!element.is_string()) return std::nullopt;
        list.push_back(nativeText(element.get_ref<const std::string&>()));
    }
    return list;
}

std::vector<std::string> Payload::stringList(std::string_view key) const {
    return optionalStringList(key).value_or(std::vector<std::string>{});
}

}  // namespace qb
