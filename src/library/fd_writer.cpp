/*
 * Buffers output for a file descriptor in a fixed array and hands it to write, retrying after
 * interruptions and partial writes. The first error is kept, and from then on every call does
 * nothing until finish reports that error.
 */
#include "library/fd_writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/os_error.hpp"

namespace plumora {

void FdWriter::append(std::string_view s) {
    if (error_) return;
    if (s.size() > sizeof(buffer_) - used_) {
        drain();
        // A string at least a whole buffer long is written straight out after the drain, which
        // keeps the output in order.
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

Status FdWriter::finish() {
    drain();
    if (error_) return Failure{*error_};
    return Status();
}

}  // namespace plumora
