#pragma once

// Helpers for the tests that run against the private test sound server that
// scripts/env.d/20-pulse.sh starts (see that script for its devices).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// The sample format a pipe sink writes to its FIFO (little-endian).
enum class PipeFormat { F32, S16, S24, S32 };

inline std::size_t pipe_sample_bytes(PipeFormat format) {
    constexpr std::size_t bytes[] = {4, 2, 3, 4};
    return bytes[static_cast<int>(format)];
}

// One little-endian sample as a float in [-1, 1).
inline float pipe_sample(PipeFormat format, const unsigned char* p) {
    switch (format) {
        case PipeFormat::F32: {
            float v;
            std::memcpy(&v, p, sizeof v);
            return v;
        }
        case PipeFormat::S16:
            return static_cast<float>(static_cast<std::int16_t>(p[0] | p[1] << 8)) / 32768.0f;
        case PipeFormat::S24: {
            std::uint32_t u = static_cast<std::uint32_t>(p[0]) << 8 |
                              static_cast<std::uint32_t>(p[1]) << 16 |
                              static_cast<std::uint32_t>(p[2]) << 24;
            return static_cast<float>(static_cast<std::int32_t>(u) / 256) / 8388608.0f;
        }
        case PipeFormat::S32: {
            std::uint32_t u = static_cast<std::uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 |
                              static_cast<std::uint32_t>(p[3]) << 24;
            return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(u)) /
                                      2147483648.0);
        }
    }
    return 0.0f;
}

// Reads everything a pipe sink plays (stereo, float32le unless told) from its
// FIFO, from the moment it is made on, as floats. What was queued in the FIFO
// before is thrown away.
class PipeCapture {
  public:
    explicit PipeCapture(const std::string& fifo, PipeFormat format = PipeFormat::F32)
        : format_(format) {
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
            const std::size_t size = pipe_sample_bytes(format_);
            std::size_t have = carry + static_cast<std::size_t>(n);
            std::size_t whole = have - have % size;
            std::lock_guard<std::mutex> lock(mutex_);
            for (std::size_t at = 0; at < whole; at += size) {
                float v = pipe_sample(format_, reinterpret_cast<unsigned char*>(buf.data() + at));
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

    PipeFormat format_;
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

// The test server's process id (scripts/env.d/20-pulse.sh keeps it in a file).
inline int server_pid() {
    std::string pid = run_command("cat '" + pulse_dir().value_or("/nonexistent") + "/server.pid'");
    return pid.empty() ? -1 : std::atoi(pid.c_str());
}

// True once the process is gone (or only a zombie waiting for its parent).
inline bool process_gone(int pid) {
    FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!stat) return true;
    char line[512] = {};
    std::size_t n = std::fread(line, 1, sizeof line - 1, stat);
    std::fclose(stat);
    const char* paren = std::strrchr(line, ')');
    return n == 0 || !paren || paren[1] == '\0' || paren[2] == 'Z';
}

// Starts the test server again with the script that started it.
inline void start_server() {
    run_command("'" + pulse_dir().value_or("/nonexistent") + "/start-server.sh'");
}

// How many entries a folder of /proc/self has: the open descriptors ("fd")
// or the threads ("task") of this process.
inline std::size_t proc_entries(const char* folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(std::string("/proc/self/") + folder)) {
        ++n;
    }
    return n;
}

// Waits for `done()`, failing only a test that is stuck.
template <class F>
bool wait_for(F done, std::chrono::milliseconds limit = kStuckAfter) {
    return eventually(done, limit);
}

}  // namespace plumora::testing
