#pragma once

// The one way a failure travels: a value, or the message the user is shown,
// unchanged. No exceptions cross it.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace plumora {

// A failed operation's message; converts to any Result (of a message) and to
// Status, so that `return Failure{text};` fits every function.
struct Failure {
    std::string message;
};

// A value or an error; the error is the user's message unless a caller needs
// more (a decoder's failure also carries its code).
template <class T, class E = std::string>
class [[nodiscard]] Result {
  public:
    Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
    Result(Failure failure) requires std::is_same_v<E, std::string>
        : error_(std::move(failure.message)) {}
    static Result failure(E error) {
        Result r;
        r.error_ = std::move(error);
        return r;
    }

    bool ok() const noexcept { return value_.has_value(); }
    bool has_value() const noexcept { return ok(); }
    explicit operator bool() const noexcept { return ok(); }

    // Only valid when ok(). An rvalue gives the value itself, so that
    // `for (auto& x : f().value())` does not dangle.
    T& value() & { return *value_; }
    const T& value() const& { return *value_; }
    T value() && { return std::move(*value_); }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }

    // Only valid when not ok().
    const E& error() const { return error_; }

  private:
    Result() = default;
    std::optional<T> value_;
    E error_{};
};

// Success, or the user's message. It has no truth value on purpose: read it
// with ok() or failed().
class [[nodiscard]] Status {
  public:
    Status() = default;                                              // success
    Status(Failure failure) : error_(std::move(failure.message)) {}  // NOLINT: implicit on purpose
    static Status success() { return Status(); }
    static Status failure(std::string message) { return Status(Failure{std::move(message)}); }

    bool ok() const noexcept { return !error_.has_value(); }
    bool failed() const noexcept { return error_.has_value(); }
    // Only valid when failed().
    const std::string& error() const { return *error_; }

    bool operator==(const Status&) const = default;

  private:
    std::optional<std::string> error_;
};

}  // namespace plumora
