/*
 * Runs the audio routing. A detached thread owns the routed output streams and the microphone
 * stream, and serves requests that each carry a whole Config. apply_routing checks the monitor,
 * Voice Chat and OBS names, then opens one output stream per named route, each fed by a fresh
 * FrameRing, and adds a microphone capture stream to the Voice Chat route. Only when every step
 * succeeds does it swap the new rings into the shared RouteSinks the mixer pushes into, and the
 * new streams into the owned list. Device lookups go through find_device_by_name, and listing goes
 * through next_device_name.
 */
#include "engine/routing_thread.hpp"

#include <algorithm>
#include <thread>

#include "base/thread_name.hpp"
#include "engine/routing_thread_internal.hpp"
#include "engine/stream_errors.hpp"

namespace plumora {

namespace {

// Returned when two routes would share one device, or when Voice Chat or OBS names the default
// output, where the mixer itself plays.
constexpr const char* kSeparateDevices =
    "Choose separate devices for monitoring, Voice Chat and OBS.";

std::string unavailable(const std::string& name) { return "Device unavailable: " + name; }

std::string own_output_microphone(const std::string& name) {
    return "The microphone \"" + name +
           "\" records what this program plays: in Voice Chat it would loop back into "
           "itself. Choose another microphone.";
}

}  // namespace

std::pair<RoutingRequestSender, std::shared_ptr<RouteSinks>> spawn_routing_thread(
    AudioContext context, Config saved) {
    auto [sender, receiver] = make_channel<RoutingRequest>();
    // Made before the thread starts, so the caller has the sinks to hand to the engine at once.
    auto sinks = std::make_shared<RouteSinks>();
    std::thread(run_routing_thread, std::move(context), std::move(receiver), std::move(saved),
                sinks)
        .detach();
    return {std::move(sender), std::move(sinks)};
}

// Sends the config with a fresh one-shot reply channel and waits for the answer; the config is
// copied into the RoutingRequest while the lambda builds it.
Status request_routing(const RoutingRequestSender& sender, const Config& config) {
    return ask(sender, [&](OneShotSender<Status> reply) {
        return RoutingRequest{config, std::move(reply)};
    });
}

// Falls back to 48000 when there is no default output or its config cannot be read.
std::uint32_t routing_engine_rate(AudioHost& host) {
    AudioDevicePtr output = host.default_output_device();
    if (!output) return 48000;
    Result<DeviceConfig> config = output->default_output_config();
    if (!config) return 48000;
    return config.value().sample_rate;
}

void run_routing_thread(AudioContext context, RoutingRequestReceiver requests, Config saved,
                        std::shared_ptr<RouteSinks> sinks) {
    name_this_thread("pm-routing");
    // Read once for the thread's life, so a later change of the default output does not change it;
    // every route ring is sized and resampled from this rate.
    const std::uint32_t engine_rate = routing_engine_rate(*context.host);
    RoutingStreams streams;
    // A saved config that fails at start is reported as `audio-error` and leaves no routes, and
    // the thread still goes on to serve requests.
    if (Status failed = apply_routing(engine_rate, context, streams, *sinks, saved);
        failed.failed()) {
        emit_audio_error(context, failed.error());
    }
    // recv yields nullopt only once every sender is dropped; a reply whose asker is already gone
    // is ignored.
    while (std::optional<RoutingRequest> request = requests.recv()) {
        Status result = apply_routing(engine_rate, context, streams, *sinks, request->config);
        (void)request->reply.send(std::move(result));
    }
    // Every sender is gone: the streams stop as they are dropped here.
}

Result<AudioDevicePtr> find_device_by_name(const std::vector<AudioDevicePtr>& devices,
                                           DeviceFilter filter, const std::string& name) {
    // The filter is checked before the name, so an output and an input with the same name are told
    // apart. An empty list or no match gives the unavailable message.
    for (const AudioDevicePtr& device : devices) {
        if (!device_passes(*device, filter)) continue;
        std::optional<std::string> device_name = device->name();
        if (device_name && *device_name == name) return device;
    }
    return Result<AudioDevicePtr>::failure(unavailable(name));
}

std::optional<std::string> next_device_name(const std::vector<AudioDevicePtr>& devices,
                                            DeviceFilter filter, std::size_t& cursor) {
    // The cursor advances before each check, so the caller can call this until it yields nothing.
    // Example: [A output, B input, C output] with the Output filter from cursor 0 gives A (cursor
    // 1), then C (cursor 3), then nothing.
    while (cursor < devices.size()) {
        const AudioDevicePtr& device = devices[cursor++];
        if (!device_passes(*device, filter)) continue;
        if (filter == DeviceFilter::Input && device->hears_own_output()) continue;
        if (std::optional<std::string> name = device->name()) return name;
    }
    return std::nullopt;
}

Result<MicrophoneStream> build_microphone_stream(AudioDevice& input, const AudioContext& context) {
    using Out = Result<MicrophoneStream>;
    Result<DeviceConfig> config = input.default_input_config();
    if (!config) return Out::failure(config.error());
    const DeviceConfig c = config.value();
    // Sized from the microphone's own rate rather than the engine rate, because the route stream
    // reads it with its own mic_step.
    auto ring = std::make_shared<FrameRing>(frame_ring_capacity(c.sample_rate));
    MicInputState state{ring, c.channels};
    // The callback holds a copy of the state, which shares the ring with the returned
    // MicrophoneStream, so capture writes where the Voice Chat stream reads.
    auto capture = [state](auto buffer) mutable { mic_input_callback(state, buffer); };
    Result<AudioStreamPtr> stream =
        open_input_stream(input, c, "Plumora microphone", std::move(capture),
                          stream_error_reporter(context), "microphone");
    if (!stream) return Out::failure(stream.error());
    return MicrophoneStream{std::move(stream).value(), std::move(ring), c.sample_rate};
}

Result<AudioStreamPtr> build_route_output_stream(AudioDevice& output, std::string name,
                                                 std::shared_ptr<FrameRing> ring,
                                                 std::uint32_t engine_rate,
                                                 std::shared_ptr<FrameRing> mic_ring,
                                                 std::uint32_t mic_rate,
                                                 const AudioContext& context) {
    using Out = Result<AudioStreamPtr>;
    Result<DeviceConfig> config = output.default_output_config();
    if (!config) return Out::failure(config.error());
    const DeviceConfig c = config.value();
    const double device_rate = static_cast<double>(c.sample_rate);
    RouteStreamState state;
    state.ring = std::move(ring);
    state.channels = c.channels;
    state.phase = 0.0;
    // How far the engine-rate ring advances per device frame: an engine at 48000 on a 44100 device
    // gives about 1.088.
    state.step = static_cast<double>(engine_rate) / device_rate;
    state.mic_phase = 0.0;
    // With a microphone at 16000 on a 48000 device this is about 0.333; without one no rate is
    // divided and 1.0 is stored.
    state.mic_step = mic_ring ? static_cast<double>(mic_rate) / device_rate : 1.0;
    state.mic_ring = std::move(mic_ring);
    // Without a microphone the route has nothing to play while the mixer
    // pushes nothing: its stream rests then, and the mixer's next push
    // into the ring wakes it.
    std::shared_ptr<StreamRest> rest;
    // Aliasing constructor: the handle points at the ring's reader_rest while keeping the whole
    // ring alive.
    if (!state.mic_ring) rest = std::shared_ptr<StreamRest>(state.ring, &state.ring->reader_rest);
    // Copies the state into the callback, so the stream holds its own references to both rings.
    auto render = [state](auto buffer) mutable { route_output_callback(state, buffer); };
    // The ring holds about its priming threshold in front of this stream, which
    // rides out the mixer's own scheduling; a long device buffer behind it would
    // only make the routed sound later.
    return open_output_stream(output, c, std::move(name), std::move(render),
                              stream_error_reporter(context), StreamBuffer::Short, std::move(rest));
}

Status apply_routing(std::uint32_t engine_rate, const AudioContext& context,
                     RoutingStreams& streams, RouteSinks& sinks, const Config& config) {
    AudioHost& host = *context.host;
    // The default output, looked up anew each time: the user may have changed it.
    std::optional<std::string> default_name;
    // An unreadable default name leaves default_name empty, which turns off both the monitor
    // shortcut and the default-output checks below.
    if (AudioDevicePtr output = host.default_output_device()) default_name = output->name();

    // Monitoring on the default output needs no route: the mixer plays there.
    std::string monitor = config.monitor;
    // Example: with default output "Speakers" and monitor "Speakers", monitor becomes empty and no
    // monitor route is built.
    if (default_name && monitor == *default_name) monitor.clear();

    const std::string& voice = config.voice;
    const std::string& obs = config.obs;
    // Any shared device, or Voice Chat or OBS on the default output, is refused before a device is
    // opened; empty monitor or voice names are never compared as equal.
    if ((!monitor.empty() && (monitor == voice || monitor == obs)) ||
        (!voice.empty() && voice == obs) ||
        (default_name && (*default_name == voice || *default_name == obs))) {
        return Failure{kSeparateDevices};
    }

    // name refers into config or into the local monitor copy, and both outlive the loop.
    struct Route {
        const std::string& name;
        bool voice;
        bool monitor;
        const char* stream;  // what the desktop's mixer calls its stream
    };
    // Built in this order, so `built` holds the microphone stream, then the Voice Chat stream,
    // then OBS, then the monitor.
    const Route routes[] = {{voice, true, false, "Plumora voice chat"},
                            {obs, false, false, "Plumora stream"},
                            {monitor, false, true, "Plumora monitor"}};

    // Built here and dropped on any failure, leaving what is in force untouched.
    RoutingStreams built;
    std::vector<RouteSink> new_sinks;
    for (const Route& route : routes) {
        if (route.name.empty()) continue;
        // The device list is read anew for each route and again for the microphone; any failure
        // returns at once, and `built` then drops the streams it already opened.
        Result<std::vector<AudioDevicePtr>> devices = host.devices();
        if (!devices) return Failure{devices.error()};
        Result<AudioDevicePtr> device =
            find_device_by_name(devices.value(), DeviceFilter::Output, route.name);
        if (!device) return Failure{device.error()};

        std::shared_ptr<FrameRing> mic_ring;
        std::uint32_t mic_rate = 0;
        if (route.voice && !config.mic.empty()) {
            Result<std::vector<AudioDevicePtr>> again = host.devices();
            if (!again) return Failure{again.error()};
            Result<AudioDevicePtr> input =
                find_device_by_name(again.value(), DeviceFilter::Input, config.mic);
            if (!input) return Failure{input.error()};
            // find_device_by_name does not pass over inputs that hear the program's own output, so
            // this check is made here.
            if ((*input)->hears_own_output()) return Failure{own_output_microphone(config.mic)};
            Result<MicrophoneStream> mic = build_microphone_stream(**input, context);
            if (!mic) return Failure{mic.error()};
            built.push_back(std::move(mic->stream));
            mic_ring = std::move(mic->ring);
            mic_rate = mic->rate;
        }

        // Each route gets its own ring, sized from the engine rate because the mixer writes it at
        // that rate: 48000 gives 4000 frames.
        auto ring = std::make_shared<FrameRing>(frame_ring_capacity(engine_rate));
        Result<AudioStreamPtr> stream = build_route_output_stream(
            **device, route.stream, ring, engine_rate, std::move(mic_ring), mic_rate, context);
        if (!stream) return Failure{stream.error()};
        built.push_back(std::move(stream).value());
        // Only the ring and the monitor flag go to the mixer's sink; the microphone and the
        // resampling stay inside the stream.
        new_sinks.push_back(RouteSink{std::move(ring), route.monitor});
    }

    // The new streams run; swap the sinks, then stop the old streams.
    replace_route_sinks(sinks, std::move(new_sinks));
    // After the swap `built` holds the old streams; clearing it stops them only after the mixer
    // already pushes into the new rings.
    streams.swap(built);
    built.clear();
    return Status();
}

Result<AudioDeviceNames> list_audio_devices(AudioHost& host) {
    AudioDeviceNames names;
    // Outputs first, then inputs, each from a freshly read device list.
    for (auto [filter, out] : {std::pair{DeviceFilter::Output, &names.outputs},
                               std::pair{DeviceFilter::Input, &names.inputs}}) {
        Result<std::vector<AudioDevicePtr>> devices = host.devices();
        if (!devices) return Result<AudioDeviceNames>::failure(devices.error());
        std::size_t cursor = 0;
        while (std::optional<std::string> name =
                   next_device_name(devices.value(), filter, cursor)) {
            out->push_back(std::move(*name));
        }
        // Sorted and then deduplicated, so devices that share a name are listed once.
        std::sort(out->begin(), out->end());
        out->erase(std::unique(out->begin(), out->end()), out->end());
    }
    return names;
}

}  // namespace plumora
