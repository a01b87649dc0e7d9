#pragma once

#include <optional>
#include <string>
#include <utility>

namespace plumora {

// The outcome of reading JSON: the value, or the one message that ended the
// reading. Messages are shown to the user unchanged.
template <class T>
class ReadResult {
public:
    static ReadResult success(T value) {
        ReadResult r;
        r.value_.emplace(std::move(value));
        return r;
    }
    static ReadResult failure(std::string message) {
        ReadResult r;
        r.error_ = std::move(message);
        return r;
    }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }

    // Only valid when ok().
    T& value() & { return *value_; }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }

    // Empty when ok().
    const std::string& error() const { return error_; }

private:
    ReadResult() = default;
    std::optional<T> value_;
    std::string error_;
};

}  // namespace plumora
