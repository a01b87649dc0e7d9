/*
 * Turns audio failures into `audio-error` events. Each message becomes a JSON string payload, and
 * stream_error_reporter wraps report_stream_error in a callback that owns its own copy of the
 * context.
 */
#include "engine/stream_errors.hpp"

#include <string>

#include "base/json_text.hpp"

namespace plumora {

void emit_audio_error(const AudioContext& context, std::string_view message) {
    if (!context.events) return;
    std::string payload;
    append_json_string(payload, message);
    (void)context.events->emit("audio-error", payload);
}

void report_stream_error(const AudioContext& context, const StreamError& error) {
    emit_audio_error(context, error.message);
}

StreamErrorCallback stream_error_reporter(AudioContext context) {
    return StreamErrorCallback([context = std::move(context)](const StreamError& error) {
        report_stream_error(context, error);
    });
}

}  // namespace plumora
