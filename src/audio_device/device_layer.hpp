#pragma once

// The audio device layer: the narrow interface between the engine and a sound
// system. Two layers implement it: PulseAudio (platform/pulse/pulse_devices.hpp)
// for the program, and the virtual layer of the test support
// (tests/support/virtual_audio) for the tests and the test driver.
//
// Model:
// - An AudioHost lists devices and names the default output device.
// - An AudioDevice may output, input or both; each side has a default
//   configuration (rate, channels, sample format).
// - A stream is built on a device with a channel count, a rate and a buffer
//   size (the layer's default, or its short one for outputs) and a data
//   callback whose type fixes the sample format of the buffers (F32, I16 or
//   U16). Every stream calls its data and error callbacks on a thread of the
//   layer that is not the thread that built it; a stream's callbacks never
//   run concurrently with each other. A built stream is silent until
//   start(); dropping it stops it, and once the destructor returns no
//   callback of it runs any more.
// - Buffers hold interleaved samples, whole frames only.
// - Every failure is a display text (the layer's own wording, passed on to
//   the user unchanged).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "base/stream_rest.hpp"
#include "base/unique_function.hpp"

namespace plumora {

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// The format's name as users see it in messages: "I8", "I16", ..., "F64".
constexpr std::string_view sample_format_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8:
            return "I8";
        case SampleFormat::I16:
            return "I16";
        case SampleFormat::I32:
            return "I32";
        case SampleFormat::I64:
            return "I64";
        case SampleFormat::U8:
            return "U8";
        case SampleFormat::U16:
            return "U16";
        case SampleFormat::U32:
            return "U32";
        case SampleFormat::U64:
            return "U64";
        case SampleFormat::F32:
            return "F32";
        case SampleFormat::F64:
            return "F64";
    }
    return "F32";
}

// A device's default configuration on one side (output or input).
struct DeviceConfig {
    std::uint32_t sample_rate = 48000;
    std::uint16_t channels = 2;
    SampleFormat sample_format = SampleFormat::F32;

    bool operator==(const DeviceConfig&) const = default;
};

// How much audio a stream keeps queued in the sound system, ahead of what the
// device plays. Every sample queued there is heard that much later.
enum class StreamBuffer {
    // The layer's default: enough for a stream whose callback is the only
    // thing between the program and the device (the mixer's).
    Default,
    // The shortest the layer keeps up with on a normally loaded desktop, for
    // a stream whose callback reads a queue that already holds a cushion of
    // its own (a routed output reading its frame ring): a longer device
    // buffer behind that cushion would only add delay.
    Short,
};

// What a stream is built with: the device's default channel count and rate,
// the buffer size its caller asks for, the name that says the stream's role
// where the desktop lists the program's streams (its sound mixer), and, for an
// output whose callback can tell that it has nothing to play, the rest it says
// so through (a layer may ignore it and keep the stream running).
struct StreamConfig {
    std::uint16_t channels = 2;
    std::uint32_t sample_rate = 48000;
    StreamBuffer buffer = StreamBuffer::Default;
    std::string name;  // "Plumora voice chat"; empty: the layer's own
    std::shared_ptr<StreamRest> rest;

    bool operator==(const StreamConfig&) const = default;
};

inline StreamConfig stream_config_of(const DeviceConfig& config, std::string name,
                                     StreamBuffer buffer = StreamBuffer::Default,
                                     std::shared_ptr<StreamRest> rest = nullptr) {
    return StreamConfig{config.channels, config.sample_rate, buffer, std::move(name),
                        std::move(rest)};
}

// Output data callbacks fill the whole buffer they are given.
using OutputCallbackF32 = UniqueFunction<void(std::span<float>)>;
using OutputCallbackI16 = UniqueFunction<void(std::span<std::int16_t>)>;
using OutputCallbackU16 = UniqueFunction<void(std::span<std::uint16_t>)>;
using OutputDataCallback = std::variant<OutputCallbackF32, OutputCallbackI16, OutputCallbackU16>;

// Input data callbacks read the captured samples.
using InputCallbackF32 = UniqueFunction<void(std::span<const float>)>;
using InputCallbackI16 = UniqueFunction<void(std::span<const std::int16_t>)>;
using InputCallbackU16 = UniqueFunction<void(std::span<const std::uint16_t>)>;
using InputDataCallback = std::variant<InputCallbackF32, InputCallbackI16, InputCallbackU16>;

// The sample format a data callback's buffers use.
inline SampleFormat callback_format(const OutputDataCallback& cb) {
    constexpr SampleFormat formats[] = {SampleFormat::F32, SampleFormat::I16, SampleFormat::U16};
    return formats[cb.index()];
}
inline SampleFormat callback_format(const InputDataCallback& cb) {
    constexpr SampleFormat formats[] = {SampleFormat::F32, SampleFormat::I16, SampleFormat::U16};
    return formats[cb.index()];
}

// A failure of a running stream (the device went away, the server died).
struct StreamError {
    std::string message;
};
using StreamErrorCallback = UniqueFunction<void(const StreamError&)>;

class AudioStream {
  public:
    virtual ~AudioStream() = default;
    // Starts the data callbacks.
    virtual Status start() = 0;
};
using AudioStreamPtr = std::unique_ptr<AudioStream>;

class AudioDevice {
  public:
    virtual ~AudioDevice() = default;
    // The name users choose the device by; none when it cannot be read.
    virtual std::optional<std::string> name() const = 0;
    virtual bool is_output() const = 0;
    virtual bool is_input() const = 0;
    // An input that records what the program itself plays (on Pulse: the
    // source of the program's own cable, or the monitor of its sink). Taken
    // as the microphone, it would carry the mix back into Voice Chat, round
    // and round.
    virtual bool hears_own_output() const { return false; }
    virtual Result<DeviceConfig> default_output_config() const = 0;
    virtual Result<DeviceConfig> default_input_config() const = 0;
    virtual Result<AudioStreamPtr> build_output_stream(const StreamConfig& config,
                                                       OutputDataCallback data,
                                                       StreamErrorCallback error) = 0;
    virtual Result<AudioStreamPtr> build_input_stream(const StreamConfig& config,
                                                      InputDataCallback data,
                                                      StreamErrorCallback error) = 0;
};
using AudioDevicePtr = std::shared_ptr<AudioDevice>;

// Which side of the device list a look-up wants.
enum class DeviceFilter { Output, Input };

inline bool device_passes(const AudioDevice& device, DeviceFilter filter) {
    return filter == DeviceFilter::Output ? device.is_output() : device.is_input();
}

class AudioHost {
  public:
    virtual ~AudioHost() = default;
    // Every device, outputs and inputs, in the layer's order.
    virtual Result<std::vector<AudioDevicePtr>> devices() = 0;
    // The system's current default output device; null when there is none.
    virtual AudioDevicePtr default_output_device() = 0;
};
using AudioHostPtr = std::shared_ptr<AudioHost>;

// The sample formats the program's streams take their buffers in.
constexpr bool stream_format_supported(SampleFormat format) {
    return format == SampleFormat::F32 || format == SampleFormat::I16 ||
           format == SampleFormat::U16;
}

// "Unsupported <kind> format: <format>": the refusal of any other format.
inline std::string unsupported_format_error(std::string_view kind, SampleFormat format) {
    return "Unsupported " + std::string(kind) +
           " format: " + std::string(sample_format_name(format));
}

namespace device_detail {

template <class Data, class F32, class I16, class U16, class F, class Build>
Result<AudioStreamPtr> open_stream(const DeviceConfig& config, std::string name,
                                   StreamBuffer buffer, std::shared_ptr<StreamRest> rest,
                                   F&& callback, std::string_view kind, Build&& build) {
    Data data;
    switch (config.sample_format) {
        case SampleFormat::F32:
            data = F32(std::forward<F>(callback));
            break;
        case SampleFormat::I16:
            data = I16(std::forward<F>(callback));
            break;
        case SampleFormat::U16:
            data = U16(std::forward<F>(callback));
            break;
        default:
            return Failure{unsupported_format_error(kind, config.sample_format)};
    }
    Result<AudioStreamPtr> stream =
        build(stream_config_of(config, std::move(name), buffer, std::move(rest)), std::move(data));
    if (!stream) return stream;
    if (Status started = stream.value()->start(); started.failed()) return Failure{started.error()};
    return stream;
}

}  // namespace device_detail

// The one way a stream is opened: built on `device` with its default
// configuration `config`, the role's name `name` and the buffer size
// `buffer`, the data callback
// taking the buffers in the device's sample format (`callback` is called with
// a span of float, std::int16_t or std::uint16_t samples), then started. A
// format other than those three fails with unsupported_format_error("output").
// With `rest`, the callback calls rest->quiet() on a buffer it filled with
// silence for want of anything to play, and whoever gives it something again
// calls rest->wake().
template <class F>
Result<AudioStreamPtr> open_output_stream(AudioDevice& device, const DeviceConfig& config,
                                          std::string name, F callback, StreamErrorCallback error,
                                          StreamBuffer buffer = StreamBuffer::Default,
                                          std::shared_ptr<StreamRest> rest = nullptr) {
    return device_detail::open_stream<OutputDataCallback, OutputCallbackF32, OutputCallbackI16,
                                      OutputCallbackU16>(
        config, std::move(name), buffer, std::move(rest), std::move(callback), "output",
        [&](const StreamConfig& stream, OutputDataCallback data) {
            return device.build_output_stream(stream, std::move(data), std::move(error));
        });
}

// As open_output_stream, for capture: `callback` reads spans of const samples,
// and an unsupported format is refused as a `kind` format.
template <class F>
Result<AudioStreamPtr> open_input_stream(AudioDevice& device, const DeviceConfig& config,
                                         std::string name, F callback, StreamErrorCallback error,
                                         std::string_view kind) {
    return device_detail::open_stream<InputDataCallback, InputCallbackF32, InputCallbackI16,
                                      InputCallbackU16>(
        config, std::move(name), StreamBuffer::Default, nullptr, std::move(callback), kind,
        [&](const StreamConfig& stream, InputDataCallback data) {
            return device.build_input_stream(stream, std::move(data), std::move(error));
        });
}

}  // namespace plumora
