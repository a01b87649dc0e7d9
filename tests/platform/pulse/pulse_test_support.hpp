#pragma once

// Helpers for the tests that run against the private test sound server that
// scripts/env.d/20-pulse.sh starts (see that script for its devices).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"

namespace plumora::testing {

// The server's folder (it holds the sinks' FIFOs), or none. Without a server
// the test is skipped, except under CI, where that is a failure.
inline std::optional<std::string> pulse_dir() {
    const char* server = std::getenv("PULSE_SERVER");
    const char* dir = std::getenv("PLUMORA_PULSE_DIR");
    if (server && dir) return std::string(dir);
    return std::nullopt;
}

#define PLUMORA_REQUIRE_PULSE()                                                            \
    do {                                                                                   \
        if (!::plumora::testing::pulse_dir()) {                                            \
            if (std::getenv("CI")) FAIL() << "no test sound server (run scripts/test.sh)"; \
            GTEST_SKIP() << "no test sound server (run scripts/test.sh)";                  \
        }                                                                                  \
    } while (0)

// Runs a shell command and gives its standard output.
inline std::string run_command(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Loads a module and gives its index ("" on failure).
inline std::string load_module(const std::string& args) {
    return run_command("pactl load-module " + args + " 2>&1");
}
inline void unload_module(const std::string& index) {
    run_command("pactl unload-module " + index + " 2>&1");
}

// Reads everything a pipe sink plays (float32le stereo) from its FIFO, from the
// moment it is made on. What was queued in the FIFO before is thrown away.
class PipeCapture {
  public:
    explicit PipeCapture(const std::string& fifo) {
        fd_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd_ < 0) return;
        char junk[65536];
        while (::read(fd_, junk, sizeof junk) > 0) {
        }
        thread_ = std::thread([this] { loop(); });
    }
    ~PipeCapture() {
        stop();
        if (fd_ >= 0) ::close(fd_);
    }
    PipeCapture(const PipeCapture&) = delete;
    PipeCapture& operator=(const PipeCapture&) = delete;

    bool ok() const { return fd_ >= 0; }
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    // Interleaved stereo samples captured so far.
    std::vector<float> samples() {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_;
    }
    std::size_t size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_.size();
    }
    // The samples from the first one above the threshold on (none before).
    std::vector<float> samples_from_sound() {
        std::lock_guard<std::mutex> lock(mutex_);
        return {samples_.begin() + static_cast<std::ptrdiff_t>(first_sound_index_), samples_.end()};
    }
    // How many samples came from the first one above the threshold on.
    std::size_t sound_size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return first_sound_ ? samples_.size() - first_sound_index_ : 0;
    }
    // When the first sample with |value| > threshold arrived, if one did.
    std::optional<std::chrono::steady_clock::time_point> first_sound_at() {
        std::lock_guard<std::mutex> lock(mutex_);
        return first_sound_;
    }
    float threshold = 1e-4f;

  private:
    void loop() {
        std::vector<char> buf(1 << 16);
        std::size_t carry = 0;
        while (running_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0) continue;
            ssize_t n = ::read(fd_, buf.data() + carry, buf.size() - carry);
            if (n <= 0) continue;
            auto now = std::chrono::steady_clock::now();
            std::size_t have = carry + static_cast<std::size_t>(n);
            std::size_t whole = have - have % sizeof(float);
            std::lock_guard<std::mutex> lock(mutex_);
            for (std::size_t at = 0; at < whole; at += sizeof(float)) {
                float v;
                std::memcpy(&v, buf.data() + at, sizeof v);
                samples_.push_back(v);
                if (!first_sound_ && (v > threshold || v < -threshold)) {
                    first_sound_ = now;
                    first_sound_index_ = (samples_.size() - 1) & ~std::size_t{1};
                }
            }
            carry = have - whole;
            std::memmove(buf.data(), buf.data() + whole, carry);
        }
    }

    int fd_ = -1;
    std::atomic<bool> running_{true};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<float> samples_;
    std::optional<std::chrono::steady_clock::time_point> first_sound_;
    std::size_t first_sound_index_ = 0;
};

inline std::string sink_fifo(const std::string& sink_name) {
    return pulse_dir().value_or("/nonexistent") + "/" + sink_name + ".fifo";
}

// Waits for `done()`, failing only a test that is stuck.
template <class F>
bool wait_for(F done) {
    return eventually(done);
}

}  // namespace plumora::testing
