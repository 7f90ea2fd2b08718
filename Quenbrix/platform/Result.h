#pragma once

// A value or the reason there is none. The reason keeps the system's errno where
// there is one, so the place that words it for the user still knows what happened.

#include <cstring>
#include <string>
#include <utility>
#include <variant>

namespace qb {

struct Error {
    int code = 0;         // an errno, or 0 when only the message says what went wrong
    std::string message;  // what we were doing, or the whole reason when code is 0

    // "message: strerror(code)", or whichever of the two there is.
    std::string describe() const {
        if (code == 0) return message;
        const std::string reason = std::strerror(code);
        return message.empty() ? reason : message + ": " + reason;
    }
};

inline Error errnoError(int code, std::string doing = {}) {
    return Error{code, std::move(doing)};
}
inline Error messageError(std::string message) {
    return Error{0, std::move(message)};
}

template <typename T>
class [[nodiscard]] Expected {
  public:
    Expected(T value) : state_(std::move(value)) {}
    Expected(Error error) : state_(std::move(error)) {}

    bool hasValue() const { return state_.index() == 0; }
    explicit operator bool() const { return hasValue(); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }
    const Error& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, Error> state_;
};

// Success with nothing to hand back, or the reason it failed.
template <>
class [[nodiscard]] Expected<void> {
  public:
    Expected() = default;
    Expected(Error error) : error_(std::move(error)), failed_(true) {}

    bool hasValue() const { return !failed_; }
    explicit operator bool() const { return hasValue(); }
    const Error& error() const { return error_; }

  private:
    Error error_;
    bool failed_ = false;
};

using Status = Expected<void>;

}  // namespace qb
