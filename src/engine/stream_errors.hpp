#pragma once

#include <string_view>

#include "audio_device/device_layer.hpp"
#include "engine/event_emitter.hpp"

namespace plumora {

// Sends `audio-error` with `message` (as a JSON string) to every window; a
// failed emit is ignored.
void emit_audio_error(const AudioContext& context, std::string_view message);

// The error callback of every audio stream of the program: the device
// layer's text goes to the pages as `audio-error`. The stream is neither
// stopped nor rebuilt.
void report_stream_error(const AudioContext& context, const StreamError& error);

// An error callback for a stream, holding its own copy of the context.
StreamErrorCallback stream_error_reporter(AudioContext context);

}  // namespace plumora
