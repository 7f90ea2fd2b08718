/*
 * Encodes and decodes the JSON messages between app and daemon, and the four-byte length header
 * around them. Every decoder goes through parseObject, which refuses an oversize or too deeply
 * nested body before nlohmann::json parses it without exceptions. Keys and types are then checked,
 * and a short DecodeError is returned instead of throwing. Requests are matched against
 * kOperations, so that table decides both the argument names that are sent and the ones that are
 * accepted.
 */
#include "shared/QBHelperProtocol.h"

#include <nlohmann/json.hpp>

namespace qb::protocol {
namespace {

using nlohmann::json;

// Every honest message is a flat object holding one more object at most; the
// parser and the value's destructor both recurse, so anything nested deeper is
// refused before it is parsed.
constexpr int kMaxNesting = 3;

// Counts brackets only outside string literals, so {"a":"[[[["} has depth 1. Escapes are tracked
// so that a \" inside a string does not end it. Stray closers only lower the count, and malformed
// text is left for the parser to refuse.
bool nestsTooDeep(std::string_view text) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxNesting) return true;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return false;
}

std::optional<json> parseObject(std::string_view body) {
    if (body.size() > kMaxFrameBytes || nestsTooDeep(body)) return std::nullopt;
    // With no callback and allow_exceptions false, bad JSON gives a discarded value instead of an
    // exception.
    auto value = json::parse(body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

// Only refuses keys that are not listed; listed keys that are absent are caught afterwards by the
// callers' own find checks.
bool hasOnlyKeys(const json& object, std::initializer_list<std::string_view> allowed) {
    for (const auto& [key, value] : object.items()) {
        bool known = false;
        for (const auto name : allowed) known = known || key == name;
        if (!known) return false;
    }
    return true;
}

}  // namespace

const OperationInfo& info(Operation operation) {
    // Indexing by the enum value works only while kOperations lists its entries in the enum's
    // declaration order.
    return kOperations[static_cast<std::size_t>(operation)];
}

std::optional<Operation> operationNamed(std::string_view name) {
    for (const auto& entry : kOperations) {
        if (entry.name == name) return entry.operation;
    }
    return std::nullopt;
}

std::string encodeRequest(const Request& request) {
    const auto& entry = info(request.operation);
    json args = json::object();
    // Arguments beyond argumentCount are dropped, and missing ones are simply left out. A
    // bootoutLabel request with one argument therefore produces one key, which decodeRequest
    // refuses as the wrong number of arguments.
    for (std::size_t i = 0; i < entry.argumentCount && i < request.arguments.size(); ++i) {
        args[std::string(entry.argumentNames[i])] = request.arguments[i];
    }
    // Invalid UTF-8 is replaced rather than thrown on: the daemon then refuses
    // the mangled argument like any other it does not accept.
    return json{{"op", entry.name}, {"args", args}}.dump(-1, ' ', false,
                                                         json::error_handler_t::replace);
}

Decoded<Request> decodeRequest(std::string_view body) {
    const auto object = parseObject(body);
    if (!object) return DecodeError{"not a JSON object"};
    if (!hasOnlyKeys(*object, {"op", "args"})) return DecodeError{"unexpected key"};
    const auto op = object->find("op");
    if (op == object->end() || !op->is_string()) return DecodeError{"no operation"};
    const auto operation = operationNamed(op->get_ref<const std::string&>());
    if (!operation) return DecodeError{"unknown operation"};
    const auto& entry = info(*operation);

    const auto args = object->find("args");
    if (args == object->end() || !args->is_object()) return DecodeError{"no argument object"};
    // The count is checked first and each expected name is looked up after, so a misspelled key
    // with the right count fails as a missing argument.
    if (args->size() != entry.argumentCount) return DecodeError{"wrong number of arguments"};
    Request request{*operation, {}};
    for (std::size_t i = 0; i < entry.argumentCount; ++i) {
        const auto value = args->find(std::string(entry.argumentNames[i]));
        if (value == args->end() || !value->is_string()) return DecodeError{"missing argument"};
        const auto& text = value->get_ref<const std::string&>();
        // Each argument is capped at kMaxArgumentBytes even though the frame as a whole already
        // fits kMaxFrameBytes.
        if (text.size() > kMaxArgumentBytes) return DecodeError{"argument too long"};
        request.arguments.push_back(text);
    }
    return request;
}

std::string encodeReply(const Reply& reply) {
    return json{{"ok", reply.ok}, {"message", reply.message}}.dump(-1, ' ', false,
                                                                   json::error_handler_t::replace);
}

Decoded<Reply> decodeReply(std::string_view body) {
    const auto object = parseObject(body);
    if (!object) return DecodeError{"not a JSON object"};
    if (!hasOnlyKeys(*object, {"ok", "message"})) return DecodeError{"unexpected key"};
    const auto ok = object->find("ok");
    const auto message = object->find("message");
    if (ok == object->end() || !ok->is_boolean()) return DecodeError{"no flag"};
    if (message == object->end() || !message->is_string()) return DecodeError{"no message"};
    return Reply{ok->get<bool>(), message->get<std::string>()};
}

std::string encodeHello(const Hello& hello) {
    return json{{"hello", "QuenbrixHelper"}, {"version", hello.version}}.dump();
}

Decoded<Hello> decodeHello(std::string_view body) {
    const auto object = parseObject(body);
    if (!object) return DecodeError{"not a JSON object"};
    const auto name = object->find("hello");
    const auto version = object->find("version");
    // Comparing the JSON value with a string also fails for a non-string value; unlike requests
    // and replies, extra keys are not refused here.
    if (name == object->end() || *name != "QuenbrixHelper") return DecodeError{"not the helper"};
    if (version == object->end() || !version->is_number_integer()) {
        return DecodeError{"no version"};
    }
    return Hello{version->get<int>()};
}

std::optional<std::string> frame(std::string_view body) {
    if (body.size() > kMaxFrameBytes) return std::nullopt;
    // The cast is exact because the check above keeps the length within kMaxFrameBytes.
    const auto length = static_cast<std::uint32_t>(body.size());
    std::string framed;
    framed.reserve(kFrameHeaderBytes + body.size());
    // Most significant byte first: a 300-byte body gives the header bytes 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8) {
        framed.push_back(static_cast<char>((length >> shift) & 0xFF));
    }
    framed.append(body);
    return framed;
}

FrameScan scanFrame(std::string_view buffer) {
    if (buffer.size() < kFrameHeaderBytes) {
        return FrameNeedsMore{kFrameHeaderBytes - buffer.size()};
    }
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < kFrameHeaderBytes; ++i) {
        // Each byte is read as unsigned char, so a byte such as 0x80 is not sign-extended into the
        // length.
        length = (length << 8) | static_cast<unsigned char>(buffer[i]);
    }
    // The check is made on the header alone, so an oversize announcement is refused before any of
    // its body is buffered.
    if (length > kMaxFrameBytes) return FrameTooLarge{length};
    const std::size_t total = kFrameHeaderBytes + length;
    // For example, a header announcing 10 with 6 bytes buffered needs 4 + 10 - 6 = 8 more.
    if (buffer.size() < total) return FrameNeedsMore{total - buffer.size()};
    return FrameComplete{buffer.substr(kFrameHeaderBytes, length), total};
}

}  // namespace qb::protocol
