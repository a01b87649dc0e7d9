#pragma once

// The audio device layer on PulseAudio (libpulse).
//
// - Devices are the server's sinks (outputs) and sources (inputs), in the
//   server's index order, sinks first; a device's name is its description,
//   the text users see ("CABLE Input"), none when the server has none.
// - The default output device is the server's default sink.
// - Default configurations come from the device's own sample spec: s16le/be
//   and the 8-bit companded formats read as I16, float32le/be as F32,
//   s32le/be and the 24-bit formats as I32, u8 as U8.
// - Every stream has a connection and a threaded main loop of its own, whose
//   thread runs its callbacks; output callbacks write straight into the
//   stream's buffer. Output streams target about 20 ms of device latency,
//   16 ms with the short buffer (input streams always take the default).
// - Streams never move to another device: when theirs goes away they fail,
//   and the error callback receives the server's text.
// - The server is the one the usual client settings name (PULSE_SERVER,
//   client.conf).

#include <cstdint>
#include <optional>
#include <string>

#include "audio_device/device_layer.hpp"

namespace plumora {

AudioHostPtr make_pulse_host();

// What the server reports for a Pulse stream, for measuring.
struct PulseStreamTiming {
    // Time from writing a sample until it is played (output), or from
    // capturing it until it is read (input), as the server estimates it.
    std::uint64_t latency_usec = 0;
    // The buffer the server granted: target length (output) or fragment size
    // (input), and the request size, in microseconds of audio.
    std::uint64_t buffer_usec = 0;
    std::uint64_t request_usec = 0;
};

// None when the stream is not a Pulse stream or has no timing yet.
std::optional<PulseStreamTiming> pulse_stream_timing(AudioStream& stream);

}  // namespace plumora
