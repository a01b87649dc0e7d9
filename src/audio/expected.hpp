/*
 * Keeps either a value of T or a failure message in one variant, index 0 for the value and index 1
 * for the text. Callers test with has_value() or the bool conversion before reading either side.
 */
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace plumora {

// A value or the one message text that tells the user why there is none.
template <class T>
class Expected {
public:
    // Implicit, so a function can return its value directly; failures go through failure(), whose
    // index tag keeps the two sides apart even when T is std::string.
    Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    static Expected failure(std::string message) {
        return Expected(std::in_place_index<1>, std::move(message));
    }

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // std::get throws std::bad_variant_access when these are called on a failure.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    // Lets `std::move(e).value()` move the value out instead of copying it.
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    T& operator*() & { return std::get<0>(v_); }
    const T& operator*() const& { return std::get<0>(v_); }

    // Throws std::bad_variant_access when a value is held.
    const std::string& error() const { return std::get<1>(v_); }

private:
    template <std::size_t I, class U>
    Expected(std::in_place_index_t<I> tag, U&& u) : v_(tag, std::forward<U>(u)) {}
    std::variant<T, std::string> v_;
};

}  // namespace plumora
