#pragma once

// The routing thread: it owns every routed output stream and the microphone
// stream, applies the saved Config at start and then serves one
// RoutingRequest at a time. Applying a Config either builds the whole new set
// of streams and swaps it in, or fails with one message and leaves the routes
// in force as they were.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio_device/device_layer.hpp"
#include "base/channel.hpp"
#include "base/result.hpp"
#include "engine/event_emitter.hpp"
#include "frames/frame_ring.hpp"
#include "frames/route_streams.hpp"
#include "library/records.hpp"

namespace plumora {

struct RoutingRequest {
    Config config;
    // Made for this request alone.
    OneShotSender<Status> reply;
};

using RoutingRequestSender = Sender<RoutingRequest>;
using RoutingRequestReceiver = Receiver<RoutingRequest>;

// Every routed output stream and the microphone stream in force, in the order
// they were built. Dropping one stops it.
using RoutingStreams = std::vector<AudioStreamPtr>;

// Starts the (detached) routing thread, which applies `saved` first. Gives the
// request sender and the RouteSinks the mixer pushes into.
std::pair<RoutingRequestSender, std::shared_ptr<RouteSinks>> spawn_routing_thread(
    AudioContext context, Config saved);

// Blocks until the routing thread has applied `config`; never call it from an
// audio thread. CLOSED_SEND_MESSAGE or CLOSED_REPLY_MESSAGE (base/channel.hpp)
// when the routing thread is gone.
Status request_routing(const RoutingRequestSender& sender, const Config& config);

// The routing thread's body: ends, dropping its streams, once every sender is
// gone.
void run_routing_thread(AudioContext context, RoutingRequestReceiver requests, Config saved,
                        std::shared_ptr<RouteSinks> sinks);

// Applies `config`: only the routing thread calls it.
Status apply_routing(std::uint32_t engine_rate, const AudioContext& context,
                     RoutingStreams& streams, RouteSinks& sinks, const Config& config);

// The first device that passes `filter` and is called `name` (devices whose
// name cannot be read are passed over), or "Device unavailable: <name>".
Result<AudioDevicePtr> find_device_by_name(const std::vector<AudioDevicePtr>& devices,
                                           DeviceFilter filter, const std::string& name);

struct MicrophoneStream {
    AudioStreamPtr stream;  // started
    std::shared_ptr<FrameRing> ring;
    std::uint32_t rate = 0;
};

Result<MicrophoneStream> build_microphone_stream(AudioDevice& input, const AudioContext& context);

// A started output stream on `output`, called `name`, that plays `ring`
// (resampled from the engine rate) plus, on the Voice Chat route, the
// microphone ring.
Result<AudioStreamPtr> build_route_output_stream(AudioDevice& output, std::string name,
                                                 std::shared_ptr<FrameRing> ring,
                                                 std::uint32_t engine_rate,
                                                 std::shared_ptr<FrameRing> mic_ring,
                                                 std::uint32_t mic_rate,
                                                 const AudioContext& context);

struct AudioDeviceNames {
    std::vector<std::string> outputs;
    std::vector<std::string> inputs;
};

// The names for the `audio_devices` command: each list sorted by bytes, each
// name once.
Result<AudioDeviceNames> list_audio_devices(AudioHost& host);

}  // namespace plumora
