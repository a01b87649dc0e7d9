#pragma once

// The one way a failure travels: a value, or the message the user is shown,
// unchanged. No exceptions cross it.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace plumora {

namespace result_detail {

// Reading the value of a failure, or the error of a success, is a fault in the
// caller: it ends the program at once with a word on standard error, in every
// build, where the value would be read out of an empty optional.
[[noreturn, gnu::cold]] inline void misuse(const char* what) noexcept {
    std::fputs(what, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

}  // namespace result_detail

// A failed operation's message; converts to any Result (of a message) and to
// Status, so that `return Failure{text};` fits every function.
struct Failure {
    std::string message;
};

// A value or an error; the error is the user's message, or a type that holds
// it where a caller must tell it apart (a decoder's failure).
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

    // Only when ok(); on a failure they end the program. An rvalue gives the
    // value itself, so that `for (auto& x : f().value())` does not dangle.
    T& value() & { return checked(); }
    const T& value() const& { return checked(); }
    T value() && { return std::move(checked()); }
    T* operator->() { return &checked(); }
    const T* operator->() const { return &checked(); }
    T& operator*() & { return checked(); }
    const T& operator*() const& { return checked(); }

    // Only when not ok(); on a success it ends the program.
    const E& error() const {
        if (ok()) result_detail::misuse("Result::error() of a success");
        return error_;
    }

  private:
    Result() = default;
    T& checked() {
        if (!ok()) result_detail::misuse("Result::value() of a failure");
        return *value_;
    }
    const T& checked() const {
        if (!ok()) result_detail::misuse("Result::value() of a failure");
        return *value_;
    }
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
    // Only when failed(); on a success it ends the program.
    const std::string& error() const {
        if (!failed()) result_detail::misuse("Status::error() of a success");
        return *error_;
    }

    bool operator==(const Status&) const = default;

  private:
    std::optional<std::string> error_;
};

}  // namespace plumora
