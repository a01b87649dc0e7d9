/*
 * Simulates an audio host in memory for tests: a JSON spec describes devices, create turns them
 * into slots, and VirtualDevice and VirtualStream give callers streams whose callbacks run only
 * when the test calls advance. All of these objects share one State guarded by one mutex. advance
 * steps a clock in periods of one hundredth of its rate. In each period it feeds input streams
 * from each device's WAV samples and sums output streams into each output device's recording.
 * Tests then read recordings and stream counts, or inject failures and removals, which call
 * started streams' error callbacks.
 */
#include "support/virtual_audio/virtual_devices.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <fstream>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <sstream>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/os_error.hpp"
#include "base/result.hpp"
#include "frames/route_streams.hpp"
#include "media/wav_output.hpp"
#include "support/wav_fixture.hpp"
#include "voice/frame.hpp"
#include "voice/wav.hpp"

namespace plumora {

// Reads every frame through read_wav_frame and keeps the left value, plus the right only for
// stereo, so mono and stereo come back interleaved at file.channels values per frame.
Result<WavSamples> read_wav_samples(const std::filesystem::path& path) {
    auto wav = open_wav(path);
    if (!wav) return Failure{path.string() + ": " + wav.error()};
    const WavFile& file = **wav;
    WavSamples out{static_cast<std::uint32_t>(file.sample_rate),
                   static_cast<std::uint16_t>(file.channels),
                   {}};
    out.samples.reserve(file.frames * file.channels);
    for (std::uint64_t k = 0; k < file.frames; ++k) {
        const StereoFrame frame = read_wav_frame(file, k);
        out.samples.push_back(frame.left);
        if (file.channels == 2) out.samples.push_back(frame.right);
    }
    return out;
}

// Writes 32-bit IEEE float data (format code 3) after a header built by wav_header.
Status write_float_wav(const std::filesystem::path& path, std::uint32_t rate,
                       std::uint16_t channels, const std::vector<float>& samples) {
    // Samples go out in host byte order, which matches WAV's little-endian layout only on
    // little-endian hosts.
    const std::span<const std::byte> data = std::as_bytes(std::span(samples));
    const std::string header =
        testing::wav_header(3, channels, rate, 32, static_cast<std::uint32_t>(data.size()));
    BufferedFile file;
    Status written = file.create(path);
    // Each step runs only if the previous one succeeded, so the first failure's message is
    // returned with the path in front.
    if (written.ok()) written = file.write(std::as_bytes(std::span(header)));
    if (written.ok()) written = file.write(data);
    // Flush and close are checked too, so an error that appears only when buffered data reaches
    // the file is still reported.
    if (written.ok()) written = file.flush();
    if (written.ok()) written = file.close();
    if (written.failed()) return Failure{path.string() + ": " + written.error()};
    return Status::success();
}

// ---------------------------------------------------------------------------
// The JSON form.

namespace {

using nlohmann::json;

// The match is against sample_format_name of each listed format, so the accepted spellings are
// whatever that function returns; any other name gives none.
std::optional<SampleFormat> sample_format_named(std::string_view name) {
    constexpr SampleFormat all[] = {SampleFormat::I8,  SampleFormat::I16, SampleFormat::I32,
                                    SampleFormat::I64, SampleFormat::U8,  SampleFormat::U16,
                                    SampleFormat::U32, SampleFormat::U64, SampleFormat::F32,
                                    SampleFormat::F64};
    for (SampleFormat f : all)
        if (sample_format_name(f) == name) return f;
    return std::nullopt;
}

// Checks one device object and fills a spec. The first bad member ends parsing with a message
// naming it by path, such as "devices[2].rate: expected a whole number of frames per second".
// Absent members keep VirtualDeviceSpec's defaults.
Result<VirtualDeviceSpec> parse_device(const json& j, std::size_t index,
                                       const std::filesystem::path& base) {
    const std::string where = "devices[" + std::to_string(index) + "]";
    auto bad = [&](const std::string& member, const char* want) {
        return Failure{where + "." + member + ": expected " + want};
    };
    if (!j.is_object()) return Failure{where + ": expected an object"};
    VirtualDeviceSpec d;
    // name must be present, but it may be null, which leaves d.name unset.
    if (!j.contains("name")) return Failure{where + ".name: missing"};
    const json& name = j["name"];
    if (name.is_string()) {
        d.name = name.get<std::string>();
    } else if (!name.is_null()) {
        return bad("name", "a string or null");
    }
    auto get_bool = [&](const char* key, bool& out) -> std::optional<Failure> {
        if (!j.contains(key)) return std::nullopt;
        if (!j[key].is_boolean()) return bad(key, "true or false");
        out = j[key].get<bool>();
        return std::nullopt;
    };
    auto get_text = [&](const char* key,
                        std::optional<std::string>& out) -> std::optional<Failure> {
        if (!j.contains(key)) return std::nullopt;
        if (!j[key].is_string()) return bad(key, "a string");
        out = j[key].get<std::string>();
        return std::nullopt;
    };
    // Each pair binds a JSON key to the spec field it fills; the copied pointer still writes into
    // d.
    for (auto [key, out] : {std::pair<const char*, bool*>{"output", &d.output},
                            {"input", &d.input},
                            {"default", &d.is_default},
                            {"loop", &d.loop},
                            {"own_output", &d.own_output}}) {
        if (auto e = get_bool(key, *out)) return *e;
    }
    if (j.contains("rate")) {
        // This rejects negative, fractional and zero values and anything above 1000000. Checking
        // the 64-bit value first means the 32-bit read below cannot truncate.
        if (!j["rate"].is_number_unsigned() || j["rate"].get<std::uint64_t>() == 0 ||
            j["rate"].get<std::uint64_t>() > 1000000) {
            return bad("rate", "a whole number of frames per second");
        }
        d.config.sample_rate = j["rate"].get<std::uint32_t>();
    }
    if (j.contains("channels")) {
        // The 1 to 32 range makes the 16-bit read below exact.
        if (!j["channels"].is_number_unsigned() || j["channels"].get<std::uint64_t>() == 0 ||
            j["channels"].get<std::uint64_t>() > 32) {
            return bad("channels", "a channel count from 1 to 32");
        }
        d.config.channels = j["channels"].get<std::uint16_t>();
    }
    if (j.contains("format")) {
        std::optional<SampleFormat> f;
        // A non-string format leaves f empty and gets the same message as an unknown name.
        if (j["format"].is_string()) f = sample_format_named(j["format"].get<std::string>());
        if (!f) return bad("format", "one of I8, I16, I32, I64, U8, U16, U32, U64, F32, F64");
        d.config.sample_format = *f;
    }
    std::optional<std::string> wav;
    if (auto e = get_text("wav", wav)) return *e;
    if (wav) {
        d.wav = *wav;
        // A relative WAV path is resolved against base, which is the spec file's folder when the
        // spec is read from a file. With an empty base it stays relative to the working directory.
        if (d.wav.is_relative() && !base.empty()) d.wav = base / d.wav;
    }
    if (auto e = get_text("config_error", d.config_error)) return *e;
    if (auto e = get_text("build_error", d.build_error)) return *e;
    if (auto e = get_text("start_error", d.start_error)) return *e;
    return d;
}

}  // namespace

// Parses with exceptions off and reports invalid JSON as a failure. Devices keep their array
// order, which later becomes their index in the host.
Result<VirtualHostSpec> parse_virtual_host_spec(const std::string& json_text,
                                                const std::filesystem::path& base) {
    json j = json::parse(json_text, nullptr, false);
    if (j.is_discarded()) return Failure{"the device file is not valid JSON"};
    if (!j.is_object() || !j.contains("devices") || !j["devices"].is_array()) {
        return Failure{"devices: expected an array"};
    }
    VirtualHostSpec spec;
    std::size_t index = 0;
    for (const json& d : j["devices"]) {
        auto device = parse_device(d, index++, base);
        if (!device) return Failure{device.error()};
        spec.devices.push_back(std::move(device).value());
    }
    // When list_error is set, the host's devices() fails with that message.
    if (j.contains("list_error")) {
        if (!j["list_error"].is_string()) return Failure{"list_error: expected a string"};
        spec.list_error = j["list_error"].get<std::string>();
    }
    return spec;
}

Result<VirtualHostSpec> read_virtual_host_spec(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // errno can be zero when the stream fails without setting it; ENOENT is used then so the
    // message still names a cause.
    if (!in) return Failure{file.string() + ": " + os_error_message(errno ? errno : ENOENT)};
    std::stringstream text;
    text << in.rdbuf();
    // The file's folder becomes the base for relative wav paths.
    auto spec = parse_virtual_host_spec(text.str(), file.parent_path());
    if (!spec) return Failure{file.string() + ": " + spec.error()};
    return spec;
}

// A single default output named Speakers, 48000 frames per second, stereo F32, with no list error.
VirtualHostSpec default_virtual_host_spec() {
    VirtualDeviceSpec speakers;
    speakers.name = "Speakers";
    speakers.is_default = true;
    speakers.config = DeviceConfig{48000, 2, SampleFormat::F32};
    return VirtualHostSpec{{speakers}, std::nullopt};
}

// ---------------------------------------------------------------------------
// The host.

namespace {

// Per-device state, indexed by the device's position in the spec. Removed devices keep their slot,
// so the indexes held by devices and streams stay valid.
struct DeviceSlot {
    VirtualDeviceSpec spec;
    bool removed = false;
    std::vector<float> input;  // captured samples, already in the device's channel count
    // Interleaved in the device's channel count; it grows by one period each time run_period runs,
    // starting from clock zero.
    std::vector<float> recording;
    // This counts only builds that passed every check in VirtualDevice::build.
    std::size_t builds = 0;
};

// One built stream, shared by State::streams and its VirtualStream, which takes it out of the list
// when destroyed.
struct StreamSlot {
    std::size_t device = 0;
    bool output = true;
    StreamConfig config;
    OutputDataCallback out;
    InputDataCallback in;
    StreamErrorCallback error;
    std::uint64_t order = 0;
    bool started = false;
    bool failed = false;
    std::uint64_t frames_done = 0;  // frames delivered since start (input position)
    // These scratch buffers are reserved at build time, so callbacks run during advance use them
    // without growing them.
    std::vector<float> f32;
    std::vector<std::int16_t> i16;
    std::vector<std::uint16_t> u16;
};

}  // namespace

// Everything the host, its devices and its streams share. Every member function here expects the
// caller to hold mutex.
struct VirtualAudioHost::State {
    mutable std::mutex mutex;
    std::vector<DeviceSlot> devices;
    std::optional<std::string> list_error;
    std::optional<std::size_t> default_output;
    // Overwritten in create with the default output's rate, when there is one.
    std::uint32_t clock_rate = 48000;
    std::uint64_t clock = 0;
    std::uint64_t next_order = 0;
    std::list<std::shared_ptr<StreamSlot>> streams;

    // One period is a hundredth of a second at the clock rate, and at least one frame: a clock of
    // 48000 gives 480, and any rate below 100 gives 1.
    std::uint64_t period() const { return std::max<std::uint64_t>(clock_rate / 100, 1); }

    // When names repeat, the first device with the name is found.
    std::optional<std::size_t> find(const std::string& name) const {
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (devices[i].spec.name == name) return i;
        }
        return std::nullopt;
    }

    // Frames of `rate` between clock frames t0 and t1.
    std::uint64_t frames_between(std::uint64_t t0, std::uint64_t t1, std::uint32_t rate) const {
        // Both ends are floored on the same grid, so consecutive periods add up to the exact total
        // with no drift. A 480-frame period at clock 48000 gives 441 frames at 44100 each time.
        return t1 * rate / clock_rate - t0 * rate / clock_rate;
    }

    // Only streams that are started and not yet failed get the error, once each. The callback runs
    // with the state mutex held, and failed streams are then skipped by run_period.
    void fail(std::size_t device, const std::string& message) {
        for (auto& s : streams) {
            if (s->device == device && s->started && !s->failed) {
                s->failed = true;
                if (s->error) s->error(StreamError{message});
            }
        }
    }

    // Fills frames in the stream's channel count from the device's input at the stream's position.
    // Device channels beyond the stream's are dropped, and missing ones repeat the device's last
    // channel, so a mono device feeding a stereo stream gives both channels the same value.
    void run_input(StreamSlot& s, std::uint64_t frames) {
        const DeviceSlot& dev = devices[s.device];
        const std::size_t ch = s.config.channels;
        const std::size_t dch = dev.spec.config.channels;
        const std::size_t total_frames = dev.input.size() / dch;
        const std::size_t n = static_cast<std::size_t>(frames) * ch;
        s.f32.assign(n, 0.0f);
        for (std::size_t f = 0; f < frames; ++f) {
            std::uint64_t pos = s.frames_done + f;
            // A device with no input samples (no WAV) gives silence.
            if (total_frames == 0) break;
            // Past the end, a looping device wraps to the start; otherwise the rest of the period
            // stays zero.
            if (pos >= total_frames) {
                if (!dev.spec.loop) break;
                pos %= total_frames;
            }
            for (std::size_t c = 0; c < ch; ++c) {
                s.f32[f * ch + c] = dev.input[pos * dch + std::min(c, dch - 1)];
            }
        }
        // The position advances by the whole period even when silence was given.
        s.frames_done += frames;
        // I16 and U16 callbacks get the float samples converted with output_sample_i16 and
        // output_sample_u16 into the preallocated buffers.
        std::visit(
            [&](auto& cb) {
                using Cb = std::decay_t<decltype(cb)>;
                if constexpr (std::is_same_v<Cb, InputCallbackF32>) {
                    cb(std::span<const float>(s.f32.data(), n));
                } else if constexpr (std::is_same_v<Cb, InputCallbackI16>) {
                    s.i16.resize(n);
                    for (std::size_t i = 0; i < n; ++i) s.i16[i] = output_sample_i16(s.f32[i]);
                    cb(std::span<const std::int16_t>(s.i16.data(), n));
                } else {
                    s.u16.resize(n);
                    for (std::size_t i = 0; i < n; ++i) s.u16[i] = output_sample_u16(s.f32[i]);
                    cb(std::span<const std::uint16_t>(s.u16.data(), n));
                }
            },
            s.in);
    }

    // Calls the stream and adds what it wrote to its device's recording, from
    // sample `at` on (`frames` device frames were added there for this period).
    void run_output(StreamSlot& s, std::uint64_t frames, std::size_t at, std::size_t dev_frames) {
        const std::size_t ch = s.config.channels;
        const std::size_t n = static_cast<std::size_t>(frames) * ch;
        s.f32.assign(n, 0.0f);
        std::visit(
            [&](auto& cb) {
                using Cb = std::decay_t<decltype(cb)>;
                if constexpr (std::is_same_v<Cb, OutputCallbackF32>) {
                    cb(std::span<float>(s.f32.data(), n));
                } else if constexpr (std::is_same_v<Cb, OutputCallbackI16>) {
                    s.i16.assign(n, 0);
                    cb(std::span<std::int16_t>(s.i16.data(), n));
                    for (std::size_t i = 0; i < n; ++i) s.f32[i] = input_sample(s.i16[i]);
                } else {
                    // U16 buffers start at 0x8000, the unsigned midpoint, so samples the callback
                    // leaves untouched convert to silence, as zero does for I16.
                    s.u16.assign(n, 0x8000u);
                    cb(std::span<std::uint16_t>(s.u16.data(), n));
                    for (std::size_t i = 0; i < n; ++i) s.f32[i] = input_sample(s.u16[i]);
                }
            },
            s.out);
        s.frames_done += frames;
        DeviceSlot& dev = devices[s.device];
        const std::size_t dch = dev.spec.config.channels;
        // Stream and device rates may differ. Only the frames both have are mixed, frame for frame
        // with no resampling, and only the channels both have.
        const std::size_t common = std::min<std::size_t>(frames, dev_frames);
        for (std::size_t f = 0; f < common; ++f) {
            for (std::size_t c = 0; c < std::min(ch, dch); ++c) {
                // Adding rather than assigning sums every stream on one device into its recording.
                dev.recording[at + f * dch + c] += s.f32[f * ch + c];
            }
        }
    }

    void run_period(std::uint64_t frames) {
        const std::uint64_t t0 = clock, t1 = clock + frames;
        // Every output device's recording grows by its frames of this period.
        std::vector<std::size_t> starts(devices.size()), dev_frames(devices.size());
        // Output devices grow even with no stream, so each recording's length follows the clock
        // and silent stretches stay in place.
        for (std::size_t i = 0; i < devices.size(); ++i) {
            DeviceSlot& d = devices[i];
            if (!d.spec.output) continue;
            starts[i] = d.recording.size();
            dev_frames[i] = frames_between(t0, t1, d.spec.config.sample_rate);
            d.recording.resize(d.recording.size() + dev_frames[i] * d.spec.config.channels, 0.0f);
        }
        auto live = [](const StreamSlot& s) { return s.started && !s.failed; };
        // All input streams run before any output stream in a period.
        for (auto& s : streams) {
            if (!s->output && live(*s)) {
                run_input(*s, frames_between(t0, t1, s->config.sample_rate));
            }
        }
        // Pass 0 runs output streams on non-default devices, and pass 1 those on the default
        // output, so within a period the default output's callbacks always come last.
        for (int pass = 0; pass < 2; ++pass) {
            for (auto& s : streams) {
                if (!s->output || !live(*s)) continue;
                bool on_default = default_output && s->device == *default_output;
                if ((pass == 0) != on_default) continue;
                run_output(*s, frames_between(t0, t1, s->config.sample_rate), starts[s->device],
                           dev_frames[s->device]);
            }
        }
        clock = t1;
    }
};

namespace {

class VirtualStream final : public AudioStream {
  public:
    VirtualStream(std::shared_ptr<VirtualAudioHost::State> state, std::shared_ptr<StreamSlot> slot)
        : state_(std::move(state)), slot_(std::move(slot)) {}
    // Removing the slot stops its callbacks and drops it from live_streams. This locks the state
    // mutex, so it must not run inside a callback called from advance.
    ~VirtualStream() override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->streams.remove(slot_);
    }
    // start_error is checked before removal. Starting again only sets started again, and a failed
    // stream stays failed.
    Status start() override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        const DeviceSlot& dev = state_->devices[slot_->device];
        if (dev.spec.start_error) return Failure{*dev.spec.start_error};
        if (dev.removed) return Failure{"The device is no longer available."};
        slot_->started = true;
        return Status::success();
    }

  private:
    std::shared_ptr<VirtualAudioHost::State> state_;
    std::shared_ptr<StreamSlot> slot_;
};

class VirtualDevice final : public AudioDevice {
  public:
    // spec_ is a copy taken when the device was listed; state_ and index_ reach the live slot,
    // which is how removal is seen.
    VirtualDevice(std::shared_ptr<VirtualAudioHost::State> state, std::size_t index,
                  VirtualDeviceSpec spec)
        : state_(std::move(state)), index_(index), spec_(std::move(spec)) {}

    std::optional<std::string> name() const override { return spec_.name; }
    bool is_output() const override { return spec_.output; }
    bool is_input() const override { return spec_.input; }
    // own_output counts only for a device that also records.
    bool hears_own_output() const override { return spec_.input && spec_.own_output; }

    Result<DeviceConfig> default_output_config() const override {
        if (!spec_.output) return Failure{"The device cannot play sound."};
        return config();
    }
    Result<DeviceConfig> default_input_config() const override {
        if (!spec_.input) return Failure{"The device cannot record sound."};
        return config();
    }

    Result<AudioStreamPtr> build_output_stream(const StreamConfig& config, OutputDataCallback data,
                                               StreamErrorCallback error) override {
        if (!spec_.output) return Failure{"The device cannot play sound."};
        auto slot = std::make_shared<StreamSlot>();
        slot->output = true;
        slot->out = std::move(data);
        return build(config, std::move(slot), std::move(error));
    }

    Result<AudioStreamPtr> build_input_stream(const StreamConfig& config, InputDataCallback data,
                                              StreamErrorCallback error) override {
        if (!spec_.input) return Failure{"The device cannot record sound."};
        auto slot = std::make_shared<StreamSlot>();
        slot->output = false;
        slot->in = std::move(data);
        return build(config, std::move(slot), std::move(error));
    }

  private:
    Result<DeviceConfig> config() const {
        if (spec_.config_error) return Failure{*spec_.config_error};
        return spec_.config;
    }

    // Checks run in this order: build_error, then a zero channel count or rate, then removal. Only
    // after all three does the build count and the slot join the stream list.
    Result<AudioStreamPtr> build(const StreamConfig& config, std::shared_ptr<StreamSlot> slot,
                                 StreamErrorCallback error) {
        if (spec_.build_error) return Failure{*spec_.build_error};
        if (config.channels == 0 || config.sample_rate == 0) {
            return Failure{"The stream configuration is not supported."};
        }
        std::lock_guard<std::mutex> lock(state_->mutex);
        DeviceSlot& dev = state_->devices[index_];
        if (dev.removed) return Failure{"The device is no longer available."};
        ++dev.builds;
        slot->device = index_;
        slot->config = config;
        slot->error = std::move(error);
        slot->order = state_->next_order++;
        // Room for the longest period at the stream's rate, so that the
        // buffers never grow while the layer runs.
        std::size_t most = static_cast<std::size_t>(
                               state_->period() * config.sample_rate / state_->clock_rate + 2) *
                           config.channels;
        slot->f32.reserve(most);
        slot->i16.reserve(most);
        slot->u16.reserve(most);
        state_->streams.push_back(slot);
        return AudioStreamPtr(std::make_unique<VirtualStream>(state_, std::move(slot)));
    }

    std::shared_ptr<VirtualAudioHost::State> state_;
    std::size_t index_;
    VirtualDeviceSpec spec_;
};

}  // namespace

// Builds one slot per spec device, in order, and fails if any input device's WAV cannot be read.
// The first output device marked default becomes the default output.
Result<std::shared_ptr<VirtualAudioHost>> VirtualAudioHost::create(VirtualHostSpec spec) {
    auto state = std::make_shared<State>();
    state->list_error = spec.list_error;
    for (VirtualDeviceSpec& d : spec.devices) {
        DeviceSlot slot;
        if (d.input && !d.wav.empty()) {
            auto wav = read_wav_samples(d.wav);
            if (!wav) return Failure{wav.error()};
            // The WAV is converted to the device's channel count the same way run_input converts:
            // extra channels are dropped and missing ones copy the last. Its sample rate is not
            // converted.
            const std::size_t wch = wav.value().channels, dch = d.config.channels;
            const std::size_t frames = wav.value().samples.size() / wch;
            slot.input.resize(frames * dch);
            for (std::size_t f = 0; f < frames; ++f) {
                for (std::size_t c = 0; c < dch; ++c) {
                    slot.input[f * dch + c] = wav.value().samples[f * wch + std::min(c, wch - 1)];
                }
            }
        }
        if (d.output && d.is_default && !state->default_output) {
            state->default_output = state->devices.size();
        }
        slot.spec = std::move(d);
        state->devices.push_back(std::move(slot));
    }
    // The clock stays at 48000 when no device is a default output.
    if (state->default_output) {
        state->clock_rate = state->devices[*state->default_output].spec.config.sample_rate;
    }
    return std::shared_ptr<VirtualAudioHost>(new VirtualAudioHost(std::move(state)));
}

VirtualAudioHost::VirtualAudioHost(std::shared_ptr<State> state) : state_(std::move(state)) {}
VirtualAudioHost::~VirtualAudioHost() = default;

// Removed devices are left out; devices listed before a removal can still be used, but builds on
// them then fail.
Result<std::vector<AudioDevicePtr>> VirtualAudioHost::devices() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->list_error) return Failure{*state_->list_error};
    std::vector<AudioDevicePtr> out;
    for (std::size_t i = 0; i < state_->devices.size(); ++i) {
        if (state_->devices[i].removed) continue;
        out.push_back(std::make_shared<VirtualDevice>(state_, i, state_->devices[i].spec));
    }
    return out;
}

// Each call gives a new VirtualDevice. The result is null when there is no default, including
// after the default was removed.
AudioDevicePtr VirtualAudioHost::default_output_device() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->default_output) return nullptr;
    std::size_t i = *state_->default_output;
    return std::make_shared<VirtualDevice>(state_, i, state_->devices[i].spec);
}

// The lock is taken per period, so other threads can build, remove or fail devices between
// periods. A count that is not a multiple of the period ends with a shorter one: 1000 frames at
// 48000 run as 480, 480 and 40.
void VirtualAudioHost::advance(std::uint64_t frames) {
    while (frames > 0) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        std::uint64_t n = std::min(frames, state_->period());
        state_->run_period(n);
        frames -= n;
    }
}

std::uint64_t VirtualAudioHost::clock_frames() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->clock;
}

std::uint32_t VirtualAudioHost::clock_rate() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->clock_rate;
}

// Returns a copy; an unknown name gives an empty vector, the same as a device that never played.
std::vector<float> VirtualAudioHost::recording(const std::string& name) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto i = state_->find(name);
    if (!i) return {};
    return state_->devices[*i].recording;
}

// Writes one float WAV per named output device and stops at the first failed write. A '/' in a
// name becomes '_', and an empty, "." or ".." name gets a leading '_'.
Status VirtualAudioHost::write_recordings(const std::filesystem::path& dir) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (const DeviceSlot& d : state_->devices) {
        if (!d.spec.output || !d.spec.name) continue;
        std::string file = *d.spec.name;
        std::replace(file.begin(), file.end(), '/', '_');
        if (file.empty() || file == "." || file == "..") file = "_" + file;
        Status st = write_float_wav(dir / (file + ".wav"), d.spec.config.sample_rate,
                                    d.spec.config.channels, d.recording);
        if (st.failed()) return st;
    }
    return Status::success();
}

// Counts streams still alive on the device, whether started or failed.
std::size_t VirtualAudioHost::live_streams(const std::string& name) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto i = state_->find(name);
    return i ? static_cast<std::size_t>(
                   std::count_if(state_->streams.begin(), state_->streams.end(),
                                 [&](const auto& s) { return s->device == *i; }))
             : 0;
}

// started stays true after a failure, so failed streams are still counted here.
std::size_t VirtualAudioHost::started_streams(const std::string& name) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto i = state_->find(name);
    return i ? static_cast<std::size_t>(
                   std::count_if(state_->streams.begin(), state_->streams.end(),
                                 [&](const auto& s) { return s->device == *i && s->started; }))
             : 0;
}

std::size_t VirtualAudioHost::streams_built(const std::string& name) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto i = state_->find(name);
    return i ? state_->devices[*i].builds : 0;
}

void VirtualAudioHost::fail_device(const std::string& name, const std::string& message) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (auto i = state_->find(name)) state_->fail(*i, message);
}

// The device keeps its index and its recording, but new builds and starts on it fail.
void VirtualAudioHost::remove_device(const std::string& name, const std::string& message) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto i = state_->find(name);
    if (!i) return;
    state_->devices[*i].removed = true;
    if (state_->default_output == i) state_->default_output.reset();
    state_->fail(*i, message);
}

// An unknown, non-output or removed name leaves no default output. The clock rate does not change;
// the default only decides which output streams run last in a period.
void VirtualAudioHost::set_default_output(const std::optional<std::string>& name) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->default_output.reset();
    if (!name) return;
    auto i = state_->find(*name);
    if (i && state_->devices[*i].spec.output && !state_->devices[*i].removed) {
        state_->default_output = i;
    }
}

}  // namespace plumora
