#include "platform/pulse/pulse_devices.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "base/identity.hpp"
#include "base/result.hpp"

namespace plumora {
namespace {

const std::string CLIENT_NAME(PRODUCT_NAME);
// Device latency a soundboard wants: short enough that a pad feels instant,
// long enough that a busy desktop does not underrun.
constexpr pa_usec_t kOutputLatencyUsec = 20000;
// With the short buffer: a stream whose callback reads a queue that already
// holds a cushion (a routed output's ring) only has to ride out its own
// thread's wake-ups. Much less than this and the server's own block (10.7 ms
// on a pipe sink) no longer fits in the stream's queue, and it underruns.
constexpr pa_usec_t kShortOutputLatencyUsec = 16000;
constexpr pa_usec_t kInputFragmentUsec = 10000;

std::string pulse_text(int error) {
    const char* text = pa_strerror(error);
    return text ? text : "Unknown error";
}

Failure context_error(pa_context* context) {
    return Failure{pulse_text(pa_context_errno(context))};
}

std::optional<SampleFormat> sample_format_of(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_U8:
            return SampleFormat::U8;
        case PA_SAMPLE_ALAW:
        case PA_SAMPLE_ULAW:
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE:
            return SampleFormat::I16;
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE:
            return SampleFormat::F32;
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE:
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE:
            return SampleFormat::I32;
        default:
            return std::nullopt;
    }
}

// What a device looked like when it was listed.
struct DeviceInfo {
    bool output = false;
    std::string pulse_name;
    std::optional<std::string> description;
    pa_sample_spec spec{};
    pa_channel_map map{};
};

// A short-lived connection on a plain main loop, for listing devices and
// reading the server's defaults from whatever thread asks.
class Query {
  public:
    Query() : loop_(pa_mainloop_new()) {}
    ~Query() {
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        pa_mainloop_free(loop_);
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Status connect() {
        context_ = pa_context_new(pa_mainloop_get_api(loop_), CLIENT_NAME.c_str());
        if (!context_) return Failure{"Could not create a PulseAudio context."};
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
            return context_error(context_);
        }
        for (;;) {
            pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) return Status::success();
            if (!PA_CONTEXT_IS_GOOD(state)) return context_error(context_);
            if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) return context_error(context_);
        }
    }

    // Runs an operation to its end; false when the connection broke.
    bool run(pa_operation* op) {
        if (!op) return false;
        bool ok = true;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
            if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) {
                ok = false;
                break;
            }
        }
        pa_operation_unref(op);
        return ok && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
    }

    pa_context* context() { return context_; }

  private:
    pa_mainloop* loop_;
    pa_context* context_ = nullptr;
};

std::optional<std::string> description_of(const char* description) {
    if (!description) return std::nullopt;
    return std::string(description);
}

void collect_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    if (eol || !info) return;
    auto* out = static_cast<std::vector<DeviceInfo>*>(userdata);
    out->push_back(DeviceInfo{true, info->name, description_of(info->description),
                              info->sample_spec, info->channel_map});
}

void collect_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    if (eol || !info) return;
    auto* out = static_cast<std::vector<DeviceInfo>*>(userdata);
    out->push_back(DeviceInfo{false, info->name, description_of(info->description),
                              info->sample_spec, info->channel_map});
}

void collect_default_sink(pa_context*, const pa_server_info* info, void* userdata) {
    auto* out = static_cast<std::optional<std::string>*>(userdata);
    if (info && info->default_sink_name) *out = std::string(info->default_sink_name);
}

void collect_success(pa_stream*, int success, void* userdata) {
    auto* out = static_cast<std::pair<bool, pa_threaded_mainloop*>*>(userdata);
    out->first = success != 0;
    pa_threaded_mainloop_signal(out->second, 0);
}

// One stream with its own connection and main-loop thread. All Pulse calls on
// it happen either on that thread (callbacks, with the loop lock held by the
// loop) or under the loop lock.
class PulseStream final : public AudioStream {
  public:
    PulseStream(bool output, OutputDataCallback out, InputDataCallback in,
                StreamErrorCallback error)
        : output_(output), out_(std::move(out)), in_(std::move(in)), error_(std::move(error)) {}

    ~PulseStream() override {
        if (!loop_) return;
        pa_threaded_mainloop_lock(loop_);
        if (stream_) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    Status open(const DeviceInfo& device, const StreamConfig& config, SampleFormat format) {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return Failure{"Could not create a PulseAudio main loop."};
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), CLIENT_NAME.c_str());
        if (!context_) return Failure{"Could not create a PulseAudio context."};
        pa_context_set_state_callback(context_, &PulseStream::on_context_state, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
            return context_error(context_);
        }
        if (pa_threaded_mainloop_start(loop_) < 0) {
            return Failure{"Could not start the PulseAudio main loop."};
        }
        Locked lock(loop_);
        for (;;) {
            pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) return context_error(context_);
            pa_threaded_mainloop_wait(loop_);
        }

        spec_.format = format == SampleFormat::F32 ? PA_SAMPLE_FLOAT32NE : PA_SAMPLE_S16NE;
        spec_.rate = config.sample_rate;
        spec_.channels = static_cast<std::uint8_t>(config.channels);
        if (config.channels == 0 || config.channels > PA_CHANNELS_MAX ||
            !pa_sample_spec_valid(&spec_)) {
            return Failure{pulse_text(PA_ERR_INVALID)};
        }
        frame_bytes_ = pa_frame_size(&spec_);
        pa_channel_map map;
        if (device.map.channels == config.channels) {
            map = device.map;
        } else {
            pa_channel_map_init_extend(&map, config.channels, PA_CHANNEL_MAP_DEFAULT);
        }
        stream_ =
            pa_stream_new(context_, output_ ? "Plumora output" : "Plumora input", &spec_, &map);
        if (!stream_) return context_error(context_);
        pa_stream_set_state_callback(stream_, &PulseStream::on_stream_state, this);

        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        // The stream is corked until start(), and never moved to another device:
        // when its device goes, the user hears it go and gets told.
        auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE |
            PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
        int rc;
        if (output_) {
            const pa_usec_t latency =
                config.buffer == StreamBuffer::Short ? kShortOutputLatencyUsec : kOutputLatencyUsec;
            attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(latency, &spec_));
            pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
            rc = pa_stream_connect_playback(stream_, device.pulse_name.c_str(), &attr, flags,
                                            nullptr, nullptr);
        } else {
            attr.fragsize =
                static_cast<std::uint32_t>(pa_usec_to_bytes(kInputFragmentUsec, &spec_));
            scratch_.resize(4096);
            pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
            rc = pa_stream_connect_record(stream_, device.pulse_name.c_str(), &attr, flags);
        }
        if (rc < 0) return context_error(context_);
        for (;;) {
            pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) return context_error(context_);
            pa_threaded_mainloop_wait(loop_);
        }
        ready_ = true;
        return Status::success();
    }

    Status start() override {
        Locked lock(loop_);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) return context_error(context_);
        started_ = true;
        if (output_) {
            std::size_t writable = pa_stream_writable_size(stream_);
            if (writable != static_cast<std::size_t>(-1)) fill(writable);
        }
        std::pair<bool, pa_threaded_mainloop*> result{false, loop_};
        pa_operation* op = pa_stream_cork(stream_, 0, &collect_success, &result);
        if (!op) return context_error(context_);
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
        pa_operation_unref(op);
        if (!result.first) return context_error(context_);
        return Status::success();
    }

    std::optional<PulseStreamTiming> timing() {
        Locked lock(loop_);
        PulseStreamTiming t;
        pa_usec_t usec = 0;
        int negative = 0;
        if (pa_stream_get_latency(stream_, &usec, &negative) < 0) return std::nullopt;
        t.latency_usec = negative ? 0 : usec;
        if (const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream_)) {
            t.buffer_usec = pa_bytes_to_usec(output_ ? attr->tlength : attr->fragsize, &spec_);
            t.request_usec = pa_bytes_to_usec(output_ ? attr->minreq : attr->fragsize, &spec_);
        }
        return t;
    }

  private:
    struct Locked {
        explicit Locked(pa_threaded_mainloop* l) : loop(l) { pa_threaded_mainloop_lock(loop); }
        ~Locked() { pa_threaded_mainloop_unlock(loop); }
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;
        pa_threaded_mainloop* loop;
    };

    // Fills `bytes` of the stream's own buffer through the data callback.
    void fill(std::size_t bytes) {
        while (bytes >= frame_bytes_) {
            void* data = nullptr;
            std::size_t n = bytes;
            if (pa_stream_begin_write(stream_, &data, &n) < 0 || !data) return;
            n -= n % frame_bytes_;
            if (n == 0) {
                pa_stream_cancel_write(stream_);
                return;
            }
            std::visit(
                [&](auto& cb) {
                    using Span = typename std::decay_t<decltype(cb)>;
                    if constexpr (std::is_same_v<Span, OutputCallbackF32>) {
                        cb(std::span<float>(static_cast<float*>(data), n / sizeof(float)));
                    } else if constexpr (std::is_same_v<Span, OutputCallbackI16>) {
                        cb(std::span<std::int16_t>(static_cast<std::int16_t*>(data), n / 2));
                    } else {
                        // Pulse has no unsigned 16-bit samples: flip the top bit
                        // in place to make them signed.
                        auto* samples = static_cast<std::uint16_t*>(data);
                        cb(std::span<std::uint16_t>(samples, n / 2));
                        for (std::size_t i = 0; i < n / 2; ++i) samples[i] ^= 0x8000u;
                    }
                },
                out_);
            if (pa_stream_write(stream_, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
            bytes -= n;
        }
    }

    void drain_input() {
        while (pa_stream_readable_size(stream_) > 0) {
            const void* data = nullptr;
            std::size_t n = 0;
            if (pa_stream_peek(stream_, &data, &n) < 0 || n == 0) return;
            if (data && started_) deliver(data, n - n % frame_bytes_);
            pa_stream_drop(stream_);
        }
    }

    void deliver(const void* data, std::size_t n) {
        std::visit(
            [&](auto& cb) {
                using Cb = typename std::decay_t<decltype(cb)>;
                if constexpr (std::is_same_v<Cb, InputCallbackF32>) {
                    cb(std::span<const float>(static_cast<const float*>(data), n / sizeof(float)));
                } else if constexpr (std::is_same_v<Cb, InputCallbackI16>) {
                    cb(std::span<const std::int16_t>(static_cast<const std::int16_t*>(data),
                                                     n / 2));
                } else {
                    // The server's buffer is read-only: convert through the scratch
                    // buffer, whole frames at a time.
                    const auto* samples = static_cast<const std::int16_t*>(data);
                    std::size_t total = n / 2;
                    std::size_t chunk = scratch_.size() - scratch_.size() % spec_.channels;
                    for (std::size_t at = 0; at < total; at += chunk) {
                        std::size_t count = std::min(chunk, total - at);
                        for (std::size_t i = 0; i < count; ++i) {
                            scratch_[i] = static_cast<std::uint16_t>(samples[at + i]) ^ 0x8000u;
                        }
                        cb(std::span<const std::uint16_t>(scratch_.data(), count));
                    }
                }
            },
            in_);
    }

    void report_failure() {
        if (reported_ || !ready_) return;
        reported_ = true;
        if (error_) error_(StreamError{pulse_text(pa_context_errno(context_))});
    }

    static void on_context_state(pa_context* context, void* userdata) {
        auto* self = static_cast<PulseStream*>(userdata);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) self->report_failure();
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void on_stream_state(pa_stream* stream, void* userdata) {
        auto* self = static_cast<PulseStream*>(userdata);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) self->report_failure();
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void on_write(pa_stream*, std::size_t bytes, void* userdata) {
        auto* self = static_cast<PulseStream*>(userdata);
        if (self->started_) self->fill(bytes);
    }

    static void on_read(pa_stream*, std::size_t, void* userdata) {
        static_cast<PulseStream*>(userdata)->drain_input();
    }

    bool output_;
    OutputDataCallback out_;
    InputDataCallback in_;
    StreamErrorCallback error_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_sample_spec spec_{};
    std::size_t frame_bytes_ = 1;
    bool ready_ = false;
    bool started_ = false;
    bool reported_ = false;
    std::vector<std::uint16_t> scratch_;
};

class PulseDevice final : public AudioDevice {
  public:
    explicit PulseDevice(DeviceInfo info) : info_(std::move(info)) {}

    std::optional<std::string> name() const override { return info_.description; }
    bool is_output() const override { return info_.output; }
    bool is_input() const override { return !info_.output; }

    Result<DeviceConfig> default_output_config() const override {
        if (!info_.output) return Failure{"The device cannot play sound."};
        return config();
    }
    Result<DeviceConfig> default_input_config() const override {
        if (info_.output) return Failure{"The device cannot record sound."};
        return config();
    }

    Result<AudioStreamPtr> build_output_stream(const StreamConfig& config, OutputDataCallback data,
                                               StreamErrorCallback error) override {
        if (!info_.output) return Failure{"The device cannot play sound."};
        SampleFormat format = callback_format(data);
        auto stream = std::make_unique<PulseStream>(true, std::move(data), InputDataCallback{},
                                                    std::move(error));
        Status opened = stream->open(info_, config, format);
        if (opened.failed()) return Failure{opened.error()};
        return AudioStreamPtr(std::move(stream));
    }

    Result<AudioStreamPtr> build_input_stream(const StreamConfig& config, InputDataCallback data,
                                              StreamErrorCallback error) override {
        if (info_.output) return Failure{"The device cannot record sound."};
        SampleFormat format = callback_format(data);
        auto stream = std::make_unique<PulseStream>(false, OutputDataCallback{}, std::move(data),
                                                    std::move(error));
        Status opened = stream->open(info_, config, format);
        if (opened.failed()) return Failure{opened.error()};
        return AudioStreamPtr(std::move(stream));
    }

  private:
    Result<DeviceConfig> config() const {
        std::optional<SampleFormat> format = sample_format_of(info_.spec.format);
        if (!format) return Failure{pulse_text(PA_ERR_NOTSUPPORTED)};
        return DeviceConfig{info_.spec.rate, info_.spec.channels, *format};
    }

    DeviceInfo info_;
};

class PulseHost final : public AudioHost {
  public:
    Result<std::vector<AudioDevicePtr>> devices() override {
        Query query;
        if (Status st = query.connect(); st.failed()) return Failure{st.error()};
        std::vector<DeviceInfo> infos;
        if (!query.run(pa_context_get_sink_info_list(query.context(), &collect_sink, &infos)) ||
            !query.run(pa_context_get_source_info_list(query.context(), &collect_source, &infos))) {
            return context_error(query.context());
        }
        std::vector<AudioDevicePtr> out;
        out.reserve(infos.size());
        for (DeviceInfo& info : infos)
            out.push_back(std::make_shared<PulseDevice>(std::move(info)));
        return out;
    }

    AudioDevicePtr default_output_device() override {
        Query query;
        if (query.connect().failed()) return nullptr;
        std::optional<std::string> sink;
        if (!query.run(pa_context_get_server_info(query.context(), &collect_default_sink, &sink)) ||
            !sink) {
            return nullptr;
        }
        std::vector<DeviceInfo> infos;
        if (!query.run(pa_context_get_sink_info_by_name(query.context(), sink->c_str(),
                                                        &collect_sink, &infos)) ||
            infos.empty()) {
            return nullptr;
        }
        return std::make_shared<PulseDevice>(std::move(infos.front()));
    }
};

}  // namespace

AudioHostPtr make_pulse_host() { return std::make_shared<PulseHost>(); }

std::optional<PulseStreamTiming> pulse_stream_timing(AudioStream& stream) {
    auto* pulse = dynamic_cast<PulseStream*>(&stream);
    if (!pulse) return std::nullopt;
    return pulse->timing();
}

}  // namespace plumora
