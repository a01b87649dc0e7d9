#pragma once

// Statuses and results as the tests compare them: the message, or none on
// success, so that a failing check prints what went wrong.

#include <optional>
#include <ostream>
#include <string>

#include "base/result.hpp"

namespace plumora {

inline std::optional<std::string> error_of(const Status& status) {
    if (status.ok()) return std::nullopt;
    return status.error();
}

template <class T>
std::optional<std::string> error_of(const Result<T>& result) {
    if (result.ok()) return std::nullopt;
    return result.error();
}

inline void PrintTo(const Status& status, std::ostream* out) {
    if (status.ok())
        *out << "success";
    else
        *out << "failure \"" << status.error() << "\"";
}

}  // namespace plumora
