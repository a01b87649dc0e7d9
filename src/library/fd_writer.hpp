#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace plumora {

// A small buffered writer over a POSIX file descriptor that it does not own.
// After the first failed write it drops everything and keeps that error.
class FdWriter {
  public:
    explicit FdWriter(int fd) : fd_(fd) {}
    FdWriter(const FdWriter&) = delete;
    FdWriter& operator=(const FdWriter&) = delete;

    void put(char c) {
        if (used_ == sizeof(buffer_)) drain();
        if (!error_) buffer_[used_++] = c;
    }
    void append(std::string_view s);

    // Writes out what is buffered; returns the first error, if any.
    Status finish();
    bool failed() const { return error_.has_value(); }

  private:
    void drain();
    void write_all(const char* data, std::size_t size);

    int fd_;
    std::size_t used_ = 0;
    std::optional<std::string> error_;
    char buffer_[8192];
};

}  // namespace plumora
