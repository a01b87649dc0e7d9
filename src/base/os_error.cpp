#include "base/os_error.hpp"

#include <cstring>

namespace plumora {

namespace {

// strerror_r comes in a GNU and a POSIX flavour; take either.
[[maybe_unused]] const char* error_text(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* error_text(const char* result, const char*) { return result; }

}  // namespace

std::string os_error_message(int error_number) {
    char buffer[256] = {};
    const char* text = error_text(strerror_r(error_number, buffer, sizeof buffer), buffer);
    std::string message = text ? text : "Unknown error";
    message += " (os error ";
    message += std::to_string(error_number);
    message += ")";
    return message;
}

}  // namespace plumora
