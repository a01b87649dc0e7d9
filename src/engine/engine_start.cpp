/*
 * Starts audio output on a detached engine thread. spawn_audio_engine_thread makes the command
 * channel and hands its receiver to run_audio_engine_thread. That thread calls start_audio_engine,
 * which opens the default output with the mixer's EngineState inside the data callback.
 * start_audio_engine also starts a detached status thread fed by the playback status channel;
 * run_status_thread turns each report into events. After the stream opens, the engine thread
 * sleeps forever so the stream it holds is never dropped.
 */
#include "engine/engine_start.hpp"

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "base/thread_name.hpp"
#include "engine/stream_errors.hpp"
#include "mixer/mixer.hpp"

namespace plumora {

EngineCommandSender spawn_audio_engine_thread(AudioContext context,
                                              std::shared_ptr<RouteSinks> route_sinks) {
    // The receiver moves into the engine thread; on a failed start it is dropped together with
    // start_audio_engine's other arguments.
    auto [sender, receiver] = make_engine_command_channel();
    std::thread(run_audio_engine_thread, std::move(receiver), std::move(context),
                std::move(route_sinks))
        .detach();
    return std::move(sender);
}

void run_audio_engine_thread(EngineCommandReceiver commands, AudioContext context,
                             std::shared_ptr<RouteSinks> route_sinks) {
    name_this_thread("pm-engine");
    Result<AudioStreamPtr> stream =
        start_audio_engine(std::move(commands), context, std::move(route_sinks));
    // On failure the message goes both to standard error and to the pages, and the thread ends
    // without holding any stream.
    if (!stream) {
        std::cerr << stream.error() << '\n' << std::flush;
        emit_audio_error(context, stream.error());
        return;
    }
    // The mixer runs in the stream's callback from now on; the stream must stay
    // open for the life of the process.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

Result<AudioStreamPtr> start_audio_engine(EngineCommandReceiver commands,
                                          const AudioContext& context,
                                          std::shared_ptr<RouteSinks> route_sinks) {
    using Out = Result<AudioStreamPtr>;
    // No device, no default config and an unsupported sample format each return their message
    // before any thread or stream exists.
    AudioDevicePtr device = context.host->default_output_device();
    if (!device) return Out::failure("No audio output device.");
    Result<DeviceConfig> config = device->default_output_config();
    if (!config) return Out::failure(config.error());
    const DeviceConfig c = config.value();
    // Checked before the status thread starts, so a refused format starts nothing.
    if (!stream_format_supported(c.sample_format)) {
        return Out::failure(unsupported_format_error("output", c.sample_format));
    }

    // The status sender goes into EngineState and the receiver to the status thread, which runs
    // until that sender side is gone.
    auto [status, reports] = make_playback_status_channel();
    std::thread(run_status_thread, std::move(reports), context).detach();

    // Owned by the data callback from here on; dropping it (on a failure
    // below) closes the status channel, which ends the status thread.
    std::shared_ptr<StreamRest> rest = commands.rest();
    auto state = std::make_unique<EngineState>(std::move(commands), std::move(status),
                                               std::move(route_sinks), c.channels,
                                               static_cast<double>(c.sample_rate));
    // The lambda owns the EngineState through the unique_ptr, so the state lives as long as the
    // stream keeps the callback; the generic parameter takes whatever buffer type the device layer
    // passes.
    auto render = [state = std::move(state)](auto buffer) {
        engine_output_callback(*state, buffer);
    };
    return open_output_stream(*device, c, "Plumora output", std::move(render),
                              stream_error_reporter(context), StreamBuffer::Default,
                              std::move(rest));
}

void run_status_thread(PlaybackStatusReceiver reports, AudioContext context) {
    name_this_thread("pm-status");
    // receive gives nullopt once the mixer's sender is gone, which ends the loop and the thread. A
    // report with a non-empty cut_short list raises `audio-error` before that report's `playback`
    // event; without an emitter neither is sent.
    while (std::optional<PlaybackStatus> status = reports.receive()) {
        if (!status->cut_short.empty())
            emit_audio_error(context, cut_short_message(status->cut_short));
        if (context.events) (void)context.events->emit("playback", playback_status_json(*status));
    }
}

}  // namespace plumora
