#pragma once

// Starting the audio engine: the command channel, the engine thread that opens
// the default output with the mixer as its data callback, and the status
// thread that turns the mixer's reports into `playback` events.

#include <memory>

#include "audio_device/device_layer.hpp"
#include "base/result.hpp"
#include "engine/event_emitter.hpp"
#include "frames/route_streams.hpp"
#include "mixer/engine_channels.hpp"

namespace plumora {

// Creates the command channel, starts the engine thread and returns at once,
// without waiting for the device. Commands sent meanwhile wait in the channel
// for the mixer's first callbacks. When the engine cannot start, its message
// goes to standard error and as `audio-error`, and every send fails.
EngineCommandSender spawn_audio_engine_thread(AudioContext context,
                                              std::shared_ptr<RouteSinks> route_sinks);

// The engine thread's body: starts the engine and then parks for the life of
// the process, holding the stream.
void run_audio_engine_thread(EngineCommandReceiver commands, AudioContext context,
                             std::shared_ptr<RouteSinks> route_sinks);

// Opens the default output device with the mixer as data callback; gives the
// started stream or the message. `commands` is dropped on every failure.
Result<AudioStreamPtr> start_audio_engine(EngineCommandReceiver commands,
                                          const AudioContext& context,
                                          std::shared_ptr<RouteSinks> route_sinks);

// The status thread's body: one `playback` event per report, until the mixer
// is gone.
void run_status_thread(PlaybackStatusReceiver reports, AudioContext context);

}  // namespace plumora
