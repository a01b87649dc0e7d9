#include "library/fd_writer.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace plumora {

namespace {

// strerror_r comes in a GNU and a POSIX flavour; take either.
[[maybe_unused]] const char* error_text(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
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

void FdWriter::append(std::string_view s) {
    if (error_) return;
    if (s.size() > sizeof(buffer_) - used_) {
        drain();
        if (s.size() >= sizeof(buffer_)) {
            write_all(s.data(), s.size());
            return;
        }
    }
    std::memcpy(buffer_ + used_, s.data(), s.size());
    used_ += s.size();
}

void FdWriter::drain() {
    if (!error_ && used_ > 0) write_all(buffer_, used_);
    used_ = 0;
}

void FdWriter::write_all(const char* data, std::size_t size) {
    while (size > 0 && !error_) {
        ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = os_error_message(errno);
            return;
        }
        if (n == 0) {
            error_ = os_error_message(EIO);
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::optional<std::string> FdWriter::finish() {
    drain();
    return error_;
}

}  // namespace plumora
