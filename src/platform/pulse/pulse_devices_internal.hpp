#pragma once

// What the Pulse device layer shows only to its tests and benchmarks: the
// server's view of a stream's timing.

#include <cstdint>
#include <optional>

#include "platform/pulse/pulse_devices.hpp"

namespace plumora {

// What the server reports for a Pulse stream, for measuring.
struct PulseStreamTiming {
    // Time from writing a sample until it is played (output), or from
    // capturing it until it is read (input), as the server estimates it.
    std::uint64_t latency_usec = 0;
    // The buffer the server granted: target length (output) or fragment size
    // (input), and the request size, in microseconds of audio.
    std::uint64_t buffer_usec = 0;
    std::uint64_t request_usec = 0;
    // An output that may rest writes nothing now, until its next wake.
    bool resting = false;
};

// None when the stream is not a Pulse stream or has no timing yet.
std::optional<PulseStreamTiming> pulse_stream_timing(AudioStream& stream);

}  // namespace plumora
